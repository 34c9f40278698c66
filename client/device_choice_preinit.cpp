// Runs before every shared library's initialisation (the ELF pre-init array
// of the executable), so the command module's load-time search already sees
// the device chosen with -d.
#include "device_choice.h"

namespace {

void PreInit(int argc, char** argv, char**) {
    ApplyDeviceChoice(argc, argv);
}

} // namespace

__attribute__((section(".preinit_array"), used)) static void (*const gPreInit)(int, char**,
                                                                               char**) = PreInit;
