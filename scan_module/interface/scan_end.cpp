// Ending and aborting a scan.
#include "scan_end.h"

#include "held_buffer.h"
#include "qv70_32.h"
#include "request_builders.h"
#include "scaler.h"
#include "scan_state.h"
#include "shading.h"

void ReleaseScanBuffers() {
    ScanState& s = gScanState;
    ReleaseHeldBuffer(&s.ring.ringBufferHandle, &s.ring.ringBuffer);
    for (auto& write : s.ring.channelWrite)
        write = nullptr;
    ReleaseGainTables(s.shading);
    s.shadingPlan.ready = 0;
    ReleaseHeldBuffer(&s.plan.blockBufferHandle, &s.plan.blockBuffer);
    s.progress.blockLine = nullptr;
    s.progress.sourceLine = nullptr;
    ReleaseScanMirror();
    ReleaseCalibrationBuffer();
    if (s.scalerCall.scaler != nullptr) {
        DestroyScaler(s.scalerCall.scaler);
        s.scalerCall.scaler = nullptr;
    }
}

bool ScanInProgress() {
    const ScanState& s = gScanState;
    return s.progress.scannerStarted != 0 || s.scalerCall.scaler != nullptr;
}

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_EndScan() {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    // The front end stopped before the last promised line: stop the device,
    // unless it has ended the image itself or was never started.
    if (s.progress.scannerStarted != 0 &&
        static_cast<uint32_t>(s.progress.linesDelivered) !=
            static_cast<uint32_t>(s.plan.promisedLines) &&
        s.progress.endOfData == 0) {
        KOR_AbortSCAN();
    }
    s.progress.scannerStarted = 0;
    ReleaseScanBuffers();
    return 0;
}

QV70_32_API int32_t QV70_32_CALL KOR_AbortSCAN() {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    if (!ObtainRequestMirror()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_MIRROR_OUT_OF_MEMORY;
    }
    SendAbortRequest(); // a failed abort is silent
    s.progress.scannerStarted = 0;
    ReleaseRequestMirror();
    return 0;
}
