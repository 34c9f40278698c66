// The module's strings from its own resources (strings.rc), in the
// language the system picks for the thread.
#include "notices.h"
#include "scan_state.h"

const char* LoadModuleString(uint32_t stringId) {
    // Long enough for every string of the table; a caller copies at once.
    static thread_local char text[256];
    if (PlatformLoadString(gScanState.moduleInstance, stringId, text, sizeof text) <= 0)
        return nullptr;
    return text;
}
