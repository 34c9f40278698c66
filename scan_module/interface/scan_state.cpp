#include "scan_state.h"

#include <cstring>

ScanState gScanState;

void ResetScanState() { std::memset(&gScanState, 0, sizeof(gScanState)); }
