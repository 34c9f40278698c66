// Linked into every test and benchmark program: the platform's device choice is "none"
// from the ELF pre-init array on, before any library's initialisation, so
// the command module's load-time search (and every later search) opens no
// device of the machine; programs the tests start inherit QV70_DEVICE=none.
// Tests of the candidate lookup lift the choice for themselves.
#include <cstdlib>

#include "qv70_platform.h"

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

__attribute__((section(".preinit_array"),
               used)) static void (*const gNoSystemDevices)(int, char**, char**) = NoSystemDevices;
