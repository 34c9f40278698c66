// Linked into every test, benchmark and fuzzer program: the platform's device
// choice is "none" before any module has loaded, so the command module's
// load-time search (and every later search) opens no device of the machine;
// programs the tests start inherit QV70_DEVICE=none. Tests of the candidate
// lookup lift the choice for themselves.
#include <cstdlib>

#include "qv70_platform.h"

#if defined(_WIN32)

// The loader runs every DLL's initialisation, the command module's search
// among them, before anything of the program: the program carries the choice
// as an export of its own, which the platform reads until a front end's call
// replaces it.
extern "C" {
__declspec(dllexport) extern const char qv70DeviceChoice[];
}
const char qv70DeviceChoice[] = "none";

namespace {

// For the programs the tests start.
struct NoSystemDevicesForChildren {
    NoSystemDevicesForChildren() {
        if (std::getenv("QV70_DEVICE") == nullptr) _putenv_s("QV70_DEVICE", "none");
    }
} gNoSystemDevicesForChildren;

} // namespace

#else

namespace {

void NoSystemDevices(int, char**, char**) {
    PlatformChooseDevice("none");
}

// The environment is set up again after the pre-init runs, so children get
// the choice from here.
__attribute__((constructor)) void NoSystemDevicesForChildren() {
    setenv("QV70_DEVICE", "none", 0);
}

} // namespace

// The ELF pre-init array runs before any library's initialisation.
__attribute__((section(".preinit_array"),
               used)) static void (*const gNoSystemDevices)(int, char**, char**) = NoSystemDevices;

#endif
