// Which device each candidate is: the device a front end chose (else the
// program's own choice, else $QV70_DEVICE) alone, else a named first device
// followed by the system's candidates, else the system's candidates.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "backend_ops.h"
#include "qv70_platform.h"
#include "qv70_platform_testing.h"

namespace {

constexpr char kChoiceVariable[] = "QV70_DEVICE";
constexpr char kChoiceNone[] = "none";

// The choice a front end made (PlatformChooseDevice). Plain storage with no
// constructor: an executable's pre-init may set it before this library's
// initialisation has run.
char gChoice[4096];
bool gChoiceMade = false; // a call replaces the program's own choice, even with ""

std::mutex gFirstLock;
std::string gFirstCandidate; // set by a front end that names its device

// A choice made before the modules were loaded (the load-time search runs
// before a front end reads its command line), read at every lookup; null
// when none is made.
const char* Choice() {
    if (gChoice[0] != '\0') return gChoice;
    if (!gChoiceMade) {
        const char* program = Backend().programChoice();
        if (program != nullptr && program[0] != '\0') return program;
    }
    const char* env = std::getenv(kChoiceVariable);
    return env != nullptr && env[0] != '\0' ? env : nullptr;
}

// Only an absolute name is a device ("/dev/sg1", "\\.\Scanner2", "C:\...");
// anything else ("none", "virtual", a bare name) names none.
bool NamesDevice(const char* choice) {
    if (choice[0] == '/' || choice[0] == '\\') return true;
    return std::isalpha(static_cast<unsigned char>(choice[0])) && choice[1] == ':' &&
           (choice[2] == '/' || choice[2] == '\\');
}

// A name that does not fit is no candidate rather than a cut one.
bool CopyName(const char* name, size_t length, char* path, size_t pathSize) {
    if (length >= pathSize) return false;
    std::memcpy(path, name, length);
    path[length] = '\0';
    return true;
}

} // namespace

bool PlatformCandidatePath(int index, char* path, size_t pathSize) {
    if (index < 0 || index >= kCandidateCount || path == nullptr || pathSize == 0) return false;
    if (const char* choice = Choice()) {
        if (index != 0 || std::strcmp(choice, kChoiceNone) == 0 || !NamesDevice(choice))
            return false;
        return CopyName(choice, std::strlen(choice), path, pathSize);
    }
    {
        // A named device takes the first place; the usual candidates follow it.
        std::lock_guard<std::mutex> guard(gFirstLock);
        if (!gFirstCandidate.empty()) {
            if (index == 0)
                return CopyName(gFirstCandidate.c_str(), gFirstCandidate.size(), path, pathSize);
            --index;
        }
    }
    return Backend().systemCandidate(index, path, pathSize);
}

void PlatformChooseDevice(const char* choice) {
    size_t length = choice != nullptr ? std::strlen(choice) : 0;
    // Too long for a device path: names no device rather than a cut one.
    if (length >= sizeof gChoice) choice = kChoiceNone, length = sizeof kChoiceNone - 1;
    if (length > 0) std::memcpy(gChoice, choice, length);
    gChoice[length] = '\0';
    gChoiceMade = true;
}

void PlatformSetFirstCandidate(const char* path) {
    std::lock_guard<std::mutex> guard(gFirstLock);
    gFirstCandidate = path != nullptr ? path : "";
}

void PlatformSetDeviceRoots(const char* sysfsDir, const char* devDir) {
    Backend().setDeviceRoots(sysfsDir, devDir);
}
