// The system's candidate devices: a configured device path per candidate,
// else the SCSI generic devices of peripheral type 6 (scanner) in sysfs
// order.
#include "settings_file.h"
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "posix_backend.h"
#include "qv70_platform.h"
#include "settings_reader.h"

namespace {

constexpr char kDevicesSection[] = "Devices";
constexpr char kPeripheralTypeScanner[] = "6";
// Guards both root strings, which a test may replace while another thread looks up a candidate.
std::mutex gRootLock;
std::string gSysfsRoot = "/sys/class/scsi_generic";
std::string gDevRoot = "/dev";

// sg2 before sg10: by the number after the name's letters, then by name.
bool SgNameBefore(const std::string& a, const std::string& b) {
    // A name without digits counts as 0, so "sg" ties with "sg0" and the name comparison puts it
    // first.
    auto number = [](const std::string& s) {
        size_t i = 0;
        while (i < s.size() && !std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
        return i < s.size() ? std::strtoul(s.c_str() + i, nullptr, 10) : 0ul;
    };
    unsigned long na = number(a), nb = number(b);
    if (na != nb) return na < nb;
    return a < b;
}

bool IsScanner(const std::string& root, const std::string& name) {
    std::string typePath = root + "/" + name + "/device/type";
    FILE* f = std::fopen(typePath.c_str(), "r");
    if (f == nullptr) return false;
    char text[16] = {};
    bool scanner = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!scanner) return false;
    // Cuts the line end that sysfs puts after the value, so "6\n" compares equal to "6".
    text[std::strcspn(text, " \t\r\n")] = '\0';
    return std::strcmp(text, kPeripheralTypeScanner) == 0;
}

} // namespace

// A configured path is returned without checking that the node exists. It does not shift the scan:
// with only Scanner0 set, index 1 still gives the second scanner found in sysfs.
bool PosixSystemCandidate(int index, char* path, size_t pathSize) {
    if (index < 0 || index >= kCandidateCount || path == nullptr || pathSize == 0) return false;
    char key[16];
    std::snprintf(key, sizeof key, "Scanner%d", index);
    if (ReadSettingString(kDevicesSection, key, kSettingsFileName, path, pathSize) &&
        path[0] != '\0')
        return true;

    std::string root, devRoot;
    {
        // Copies the roots so that the directory scan runs without holding the lock.
        std::lock_guard<std::mutex> guard(gRootLock);
        root = gSysfsRoot;
        devRoot = gDevRoot;
    }
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // readdir promises no order, and the index needs a repeatable one.
    std::sort(names.begin(), names.end(), SgNameBefore);
    int seen = 0;
    for (const std::string& name : names) {
        if (!IsScanner(root, name)) continue;
        // Only scanners advance the count. With sg0 a disk and sg1 and sg2 scanners, index 1
        // passes over sg1 (seen 0) and takes sg2 (seen 1).
        if (seen++ != index) continue;
        std::string node = devRoot + "/" + name;
        // Equal size fails too, as the terminator needs a byte: "/dev/sg2" takes 9.
        if (node.size() >= pathSize) return false;
        std::memcpy(path, node.c_str(), node.size() + 1);
        return true;
    }
    return false;
}

void PosixSetDeviceRoots(const char* sysfsDir, const char* devDir) {
    std::lock_guard<std::mutex> guard(gRootLock);
    gSysfsRoot = sysfsDir != nullptr ? sysfsDir : "/sys/class/scsi_generic";
    gDevRoot = devDir != nullptr ? devDir : "/dev";
}
