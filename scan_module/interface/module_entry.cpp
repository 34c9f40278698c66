// Module entry: runs when the library is loaded into a process and keeps
// the module's own instance handle (its load address) for its resources.
#include <dlfcn.h>

#include "scan_state.h"

namespace {

__attribute__((constructor)) void AttachModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&AttachModule), &info) != 0)
        gScanState.moduleInstance = info.dli_fbase;
}

} // namespace
