// Settings file reader: integer and string values of section/key of a bare
// file name in the configuration directory, parsed with inih.
#include <ini.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "posix_backend.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"
#include "settings_reader.h"

namespace {

std::mutex gConfigDirLock;
std::string gConfigDirOverride;
bool gHaveOverride = false;

std::string ConfigDir() {
    {
        std::lock_guard<std::mutex> guard(gConfigDirLock);
        if (gHaveOverride) return gConfigDirOverride;
    }
    const char* env = std::getenv("QV70_CONFIG_DIR");
    if (env != nullptr && env[0] != '\0') return env;
    return "/etc/qv70";
}

// A bare name only: a path or a parent reference could read any file.
bool NameAccepted(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    if (std::strchr(fileName, '/') != nullptr) return false;
    if (std::strstr(fileName, "..") != nullptr) return false;
    return true;
}

struct Lookup {
    const char* section;
    const char* key;
    char* out;
    size_t outSize;
    bool found;
};

int OnEntry(void* user, const char* section, const char* name, const char* value) {
    Lookup* lookup = static_cast<Lookup*>(user);
    // The first occurrence wins, as with the classic profile reader.
    if (lookup->found || section == nullptr || name == nullptr || value == nullptr) return 1;
    if (strcasecmp(section, lookup->section) != 0 || strcasecmp(name, lookup->key) != 0) return 1;
    std::strncpy(lookup->out, value, lookup->outSize - 1);
    lookup->out[lookup->outSize - 1] = '\0';
    lookup->found = true;
    return 1;
}

// Signed decimal with leading blanks skipped and trailing text ignored;
// saturates at the 32-bit range. False when there are no digits.
bool ParseSigned(const char* text, int32_t* value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > static_cast<int64_t>(INT32_MAX) + 1)
            magnitude = static_cast<int64_t>(INT32_MAX) + 1;
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) signedValue = INT32_MAX;
    *value = static_cast<int32_t>(signedValue);
    return true;
}

} // namespace

bool ReadSettingString(const char* section, const char* key, const char* fileName, char* out,
                       size_t outSize) {
    if (section == nullptr || key == nullptr || out == nullptr || outSize == 0) return false;
    if (!NameAccepted(fileName)) return false;
    std::string path = ConfigDir() + "/" + fileName;
    Lookup lookup{section, key, out, outSize, false};
    // A parse error on some line still leaves the entries read before and
    // after it; only a file that cannot be opened gives nothing.
    if (ini_parse(path.c_str(), OnEntry, &lookup) < 0) return false;
    return lookup.found;
}

int32_t PosixSettingInt(const char* section, const char* key, int32_t def, const char* fileName) {
    char text[64];
    if (!ReadSettingString(section, key, fileName, text, sizeof text)) return def;
    int32_t value = def;
    if (!ParseSigned(text, &value)) return def;
    return value;
}

void PlatformSetConfigDir(const char* dir) {
    std::lock_guard<std::mutex> guard(gConfigDirLock);
    gHaveOverride = (dir != nullptr);
    gConfigDirOverride = dir != nullptr ? dir : "";
}
