// Candidate devices: the device a front end chose (or $QV70_DEVICE) alone,
// else a configured device path per candidate, else the SCSI generic devices
// of peripheral type 6 (scanner) in sysfs order.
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

#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "settings_reader.h"
#include "sg_backend.h"

namespace {

constexpr char kDevicesSection[] = "Devices";
constexpr char kPeripheralTypeScanner[] = "6";
constexpr char kChoiceVariable[] = "QV70_DEVICE";
constexpr char kChoiceNone[] = "none";

// The choice a front end made (PlatformChooseDevice). Plain storage with no
// constructor: an executable's pre-init may set it before this library's
// initialisation has run.
char gChoice[4096];

std::mutex gRootLock;
std::string gSysfsRoot = "/sys/class/scsi_generic";
std::string gDevRoot = "/dev";
std::string gFirstCandidate; // set by a front end that names its device

// sg2 before sg10: by the number after the name's letters, then by name.
bool SgNameBefore(const std::string& a, const std::string& b) {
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
    text[std::strcspn(text, " \t\r\n")] = '\0';
    return std::strcmp(text, kPeripheralTypeScanner) == 0;
}

// A choice made before the modules were loaded (the load-time search runs
// before a front end reads its command line): "none" opens no system device,
// an absolute path is the only candidate. The front end's call wins over the
// environment; both are read at every lookup.
bool ChosenCandidate(int index, char* path, size_t pathSize, bool* chosen) {
    const char* choice = gChoice[0] != '\0' ? gChoice : std::getenv(kChoiceVariable);
    *chosen = choice != nullptr && choice[0] != '\0';
    if (!*chosen) return false;
    // Anything but an absolute path names no device either.
    if (index != 0 || std::strcmp(choice, kChoiceNone) == 0 || choice[0] != '/') return false;
    size_t length = std::strlen(choice);
    if (length >= pathSize) return false;
    std::memcpy(path, choice, length + 1);
    return true;
}

} // namespace

bool FindCandidatePath(int index, char* path, size_t pathSize) {
    if (index < 0 || index >= kCandidateCount || path == nullptr || pathSize == 0) return false;
    bool chosen = false;
    bool found = ChosenCandidate(index, path, pathSize, &chosen);
    if (chosen) return found;
    {
        // A named device takes the first place; the usual candidates follow it.
        std::lock_guard<std::mutex> guard(gRootLock);
        if (!gFirstCandidate.empty()) {
            if (index == 0) {
                if (gFirstCandidate.size() >= pathSize) return false;
                std::memcpy(path, gFirstCandidate.c_str(), gFirstCandidate.size() + 1);
                return true;
            }
            --index;
        }
    }
    char key[16];
    std::snprintf(key, sizeof key, "Scanner%d", index);
    if (ReadSettingString(kDevicesSection, key, kSettingsFileName, path, pathSize) &&
        path[0] != '\0')
        return true;

    std::string root, devRoot;
    {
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
    std::sort(names.begin(), names.end(), SgNameBefore);
    int seen = 0;
    for (const std::string& name : names) {
        if (!IsScanner(root, name)) continue;
        if (seen++ != index) continue;
        std::string node = devRoot + "/" + name;
        if (node.size() >= pathSize) return false;
        std::memcpy(path, node.c_str(), node.size() + 1);
        return true;
    }
    return false;
}

bool PlatformCandidatePath(int index, char* path, size_t pathSize) {
    return FindCandidatePath(index, path, pathSize);
}

void PlatformSetDeviceRoots(const char* sysfsDir, const char* devDir) {
    std::lock_guard<std::mutex> guard(gRootLock);
    gSysfsRoot = sysfsDir != nullptr ? sysfsDir : "/sys/class/scsi_generic";
    gDevRoot = devDir != nullptr ? devDir : "/dev";
}

void PlatformChooseDevice(const char* choice) {
    size_t length = choice != nullptr ? std::strlen(choice) : 0;
    // Too long for a device path: names no device rather than a cut one.
    if (length >= sizeof gChoice) choice = kChoiceNone, length = sizeof kChoiceNone - 1;
    if (length > 0) std::memcpy(gChoice, choice, length);
    gChoice[length] = '\0';
}

void PlatformSetFirstCandidate(const char* path) {
    std::lock_guard<std::mutex> guard(gRootLock);
    gFirstCandidate = path != nullptr ? path : "";
}
