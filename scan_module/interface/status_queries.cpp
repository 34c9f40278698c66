// Feeder and scan-button queries. Each uses a mirror of its own, so a
// running scan's mirror stays where it is.
#include "qv70_32.h"
#include "request_builders.h"
#include "scan_state.h"

namespace {

constexpr uint16_t kFeederNotUsable = 0x02; // bit 1 of mode page byte 7

// Sends one request inside a mirror of its own. False when no mirror could
// be had (lastError is then 64).
bool SendWithOwnMirror(int32_t (*send)(uint8_t), uint8_t switches, int32_t* status) {
    if (!ObtainRequestMirror()) {
        gScanState.lastError = KOR_ERR_MEMORY;
        return false;
    }
    *status = send(switches);
    ReleaseRequestMirror();
    return true;
}

} // namespace

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_IfADFWork() {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    int32_t status = 0;
    if (!SendWithOwnMirror(SendGetRequest, kGetModeState, &status)) return KOR_MIRROR_OUT_OF_MEMORY;
    if (status < 0) return status;
    return (s.requests.feederState & kFeederNotUsable) == 0 ? 1 : 0;
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_CheckAutoScanButton() {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    s.requests.buttonState = 0; // a failed query never reads as a pressed button
    int32_t status = 0;
    if (!SendWithOwnMirror(SendGetRequest, kGetScanButton, &status))
        return KOR_MIRROR_OUT_OF_MEMORY;
    if (status < 0) {
        s.lastError = KOR_ERR_BUTTON;
        return 0;
    }
    return s.requests.buttonState != 0 ? 1 : 0;
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_ResetAutoScanButton() {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    int32_t status = 0;
    if (!SendWithOwnMirror(SendSetRequest, kSetButtonReset, &status))
        return KOR_MIRROR_OUT_OF_MEMORY;
    if (status < 0) {
        s.lastError = KOR_ERR_BUTTON;
        return status;
    }
    return 1;
}
