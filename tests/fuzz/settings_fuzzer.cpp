// A hostile settings file: any bytes as qv70_32.ini. The integer settings
// the modules read and the device paths of the [Devices] section must come
// out whole or not at all.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

std::string gDir;
std::string gFile;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/qv70-fuzz-ini-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    gDir = made;
    gFile = gDir + "/qv70_32.ini";
    PlatformSetConfigDir(gDir.c_str());
    // No system devices: only the settings name candidates.
    PlatformSetDeviceRoots((gDir + "/none").c_str(), "/dev");
    std::atexit([] {
        std::remove(gFile.c_str());
        rmdir(gDir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(gFile.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    static const char* const kKeys[] = {"DO_SHADING",   "DO_DARK",     "SHADING_CURVE",
                                        "BLUEVALUECUT", "Shading_top", "MaxTransferLen",
                                        "CardTimeLimit"};
    for (const char* key : kKeys)
        PlatformGetSettingInt("Control", key, -7, "qv70_32.ini");
    for (int index = 0; index < 8; ++index) {
        char path[256];
        std::memset(path, 0xEE, sizeof path);
        if (PlatformCandidatePath(index, path, sizeof path) &&
            std::memchr(path, '\0', sizeof path) == nullptr)
            std::abort(); // a path without its end
    }
    return 0;
}
