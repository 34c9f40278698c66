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
    if (s.requestMirror != nullptr) {
        ++s.requestMirrorDepth;
        return true;
    }
    s.requestMirror = ObtainHeldBuffer(kRequestMirrorBytes, true, &s.requestMirrorHandle);
    if (s.requestMirror == nullptr) return false;
    s.requestMirrorDepth = 1;
    return true;
}

void ReleaseRequestMirror() {
    ScanState& s = gScanState;
    if (s.requestMirror == nullptr) return;
    if (s.requestMirrorDepth > 1) {
        --s.requestMirrorDepth;
        return;
    }
    s.requestMirrorDepth = 0;
    ReleaseHeldBuffer(&s.requestMirrorHandle, &s.requestMirror);
}

bool ObtainScanMirror() {
    ScanState& s = gScanState;
    if (s.scanMirror != nullptr) return true; // a failed start left one held
    s.scanMirror = ObtainHeldBuffer(kRequestMirrorBytes, true, &s.scanMirrorHandle);
    return s.scanMirror != nullptr;
}

void ReleaseScanMirror() {
    ScanState& s = gScanState;
    ReleaseHeldBuffer(&s.scanMirrorHandle, &s.scanMirror);
}
