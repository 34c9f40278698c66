// Settings through the system's profile reader: GetPrivateProfileIntA on the
// bare file name, which the reader looks up in the Windows directory.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

#include "win32_backend.h"

namespace {

std::mutex gDirLock;
std::string gDirOverride; // a test's folder in place of the Windows directory

// A bare name only: a path or a parent reference could read any file.
bool NameAccepted(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    if (std::strpbrk(fileName, "/\\:") != nullptr) return false;
    return std::strstr(fileName, "..") == nullptr;
}

} // namespace

int32_t ProfileSettingInt(const char* section, const char* key, int32_t def, const char* fileName) {
    if (section == nullptr || key == nullptr || !NameAccepted(fileName)) return def;
    std::string file = fileName;
    {
        std::lock_guard<std::mutex> guard(gDirLock);
        if (!gDirOverride.empty()) file = gDirOverride + "\\" + fileName;
    }
    return static_cast<int32_t>(GetPrivateProfileIntA(section, key, def, file.c_str()));
}

void ProfileSetConfigDir(const char* dir) {
    std::lock_guard<std::mutex> guard(gDirLock);
    gDirOverride = dir != nullptr ? dir : "";
}
