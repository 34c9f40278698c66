// The device search runs when the library is loaded (on process attach of
// the DLL on Windows, in a load-time constructor elsewhere); its result is
// not needed here, and a missing scanner must not stop the load.
#include "qv70drv.h"

#if defined(_WIN32)

extern "C" int QV70_CALL DllMain(void*, uint32_t reason, void*) {
    if (reason == 1) InitASPI();
    return 1;
}

#else

__attribute__((constructor)) static void LoadInitAspi() {
    InitASPI();
}

#endif
