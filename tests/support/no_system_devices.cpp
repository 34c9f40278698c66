// Linked into every test program: sets QV70_DEVICE=none from the ELF pre-init
// array, before any library's initialisation, so the command module's
// load-time search (and every later search) opens no device of the machine.
// Tests of the candidate lookup clear it for themselves.
#include <cstdlib>

namespace {

void NoSystemDevices(int, char**, char**) {
    setenv("QV70_DEVICE", "none", 1);
}

} // namespace

__attribute__((section(".preinit_array"), used)) static void (*const gNoSystemDevices)(
    int, char**, char**) = NoSystemDevices;
