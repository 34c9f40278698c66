// The feeder and button queries through the scan module's exports.
#include "scanner_queries.h"

#include "qv70_32.h"

int FeederLoaded(ClientError* error) {
    int32_t result = KOR_SCAN_IfADFWork();
    if (result < 0 || result == KOR_MIRROR_OUT_OF_MEMORY) {
        SetDriverError(error, result, "asking the document feeder");
        return -1;
    }
    return result == 1 ? 1 : 0;
}

int ButtonPressed(ClientError* error) {
    int32_t result = KOR_SCAN_CheckAutoScanButton();
    if (result == KOR_MIRROR_OUT_OF_MEMORY) {
        SetDriverError(error, result, "asking for the scan button");
        return -1;
    }
    // A failed query reads as "not pressed"; only the last error tells.
    if (result == 0 && KOR_SCAN_GetLastError() == KOR_ERR_BUTTON) {
        *error = ClientError{kFaultDriver, 0, "device error while asking for the scan button"};
        return -1;
    }
    return result == 1 ? 1 : 0;
}

bool ResetButton(ClientError* error) {
    int32_t result = KOR_SCAN_ResetAutoScanButton();
    if (result != 1) return SetDriverError(error, result, "resetting the scan button");
    return true;
}
