// Reading the device choice from a command line, and the candidate nodes
// this user may not open.
#include "device_choice.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qv70_platform.h"

// Turns the last device option before "--" into a value for PlatformChooseDevice, and lists
// candidate nodes that exist but refuse this user. ApplyDeviceChoice drives the first part:
// DeviceChoiceFromArgs finds the option, DeviceChoiceValue translates it, and an empty result
// chooses nothing.
std::string DeviceChoiceFromArgs(int argc, const char* const* argv) {
    std::string device;
    bool named = false;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) break;
        if (std::strcmp(a, "-d") == 0 || std::strcmp(a, "--device") == 0) {
            // A trailing -d without a value keeps any device named earlier.
            if (i + 1 >= argc || argv[i + 1] == nullptr) break;
            device = argv[++i];
            named = true;
        } else if (std::strncmp(a, "--device=", 9) == 0) {
            device = a + 9;
            named = true;
        } else if (a[0] == '-' && a[1] == 'd' && a[2] != '\0') {
            device = a + 2;
            named = true;
        }
    }
    return named ? DeviceChoiceValue(device) : "";
}

std::string DeviceChoiceValue(const std::string& device) {
    if (device.empty()) return "";
    if (device == "virtual") return "none";
#ifdef _WIN32
    // Device names there are the platform's own (\\.\Scanner0), taken as they are.
    return device;
#else
    char absolute[PATH_MAX];
    // A relative name becomes a full path, which still holds if the working directory changes; one
    // that realpath cannot resolve is returned as typed.
    if (device[0] != '/' && realpath(device.c_str(), absolute) != nullptr) return absolute;
    return device;
#endif
}

void ApplyDeviceChoice(int argc, const char* const* argv) {
    std::string choice = DeviceChoiceFromArgs(argc, argv);
    if (!choice.empty()) PlatformChooseDevice(choice.c_str());
}

std::string DescribeUnopenableCandidates() {
    std::string lines;
    for (int index = 0; index < kCandidateCount; ++index) {
        char path[256];
        if (!PlatformCandidatePath(index, path, sizeof path)) continue;
        if (access(path, F_OK) != 0 || access(path, R_OK | W_OK) == 0) continue;
        // The second access call has just failed, so errno says why; it is saved before the string
        // work can change it.
        int error = errno;
        if (!lines.empty()) lines += "\n";
        lines += std::string(path) + ": " + std::strerror(error);
    }
    return lines;
}
