#include "scan_state.h"

#include <cstring>

ScanState gScanState;

void ResetScanState() {
    // The instance handle is set when the module is loaded, so it belongs
    // to the load-time state.
    void* const moduleInstance = gScanState.moduleInstance;
    std::memset(&gScanState, 0, sizeof(gScanState));
    gScanState.moduleInstance = moduleInstance;
}
