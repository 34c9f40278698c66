// Module entry: runs when the library is loaded into a process and keeps
// the module's own instance handle for its resources (a DLL's entry point on
// Windows, a load-time constructor elsewhere).
#include "qv70_export.h"
#include "qv70_platform.h"
#include "scan_state.h"

#if defined(_WIN32)

// Process attach (reason 1) keeps the handle; every reason succeeds.
extern "C" int QV70_CALL DllMain(void* instance, uint32_t reason, void*) {
    if (reason == 1) gScanState.moduleInstance = instance;
    return 1;
}

#else

namespace {

__attribute__((constructor)) void AttachModule() {
    gScanState.moduleInstance = PlatformModuleInstance(reinterpret_cast<void*>(&AttachModule));
}

} // namespace

#endif
