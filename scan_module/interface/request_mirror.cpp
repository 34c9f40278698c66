// The 147-byte request mirrors. Nothing reads them; failing to obtain one
// is the calling export's out-of-memory failure.
#include "held_buffer.h"
#include "request_builders.h"
#include "scan_state.h"

bool ObtainRequestMirror() {
    ScanState& s = gScanState;
    // An operation that runs inside another export (a calibration read, an
    // abort at scan end) shares the mirror already held rather than
    // dropping it.
    if (s.requests.requestMirror != nullptr) {
        ++s.requests.requestMirrorDepth;
        return true;
    }
    s.requests.requestMirror =
        ObtainHeldBuffer(kRequestMirrorBytes, true, &s.requests.requestMirrorHandle);
    if (s.requests.requestMirror == nullptr) return false;
    s.requests.requestMirrorDepth = 1;
    return true;
}

void ReleaseRequestMirror() {
    ScanState& s = gScanState;
    if (s.requests.requestMirror == nullptr) return;
    if (s.requests.requestMirrorDepth > 1) {
        --s.requests.requestMirrorDepth;
        return;
    }
    s.requests.requestMirrorDepth = 0;
    ReleaseHeldBuffer(&s.requests.requestMirrorHandle, &s.requests.requestMirror);
}

bool ObtainScanMirror() {
    ScanState& s = gScanState;
    if (s.requests.scanMirror != nullptr) return true; // a failed start left one held
    s.requests.scanMirror =
        ObtainHeldBuffer(kRequestMirrorBytes, true, &s.requests.scanMirrorHandle);
    return s.requests.scanMirror != nullptr;
}

void ReleaseScanMirror() {
    ScanState& s = gScanState;
    ReleaseHeldBuffer(&s.requests.scanMirrorHandle, &s.requests.scanMirror);
}
