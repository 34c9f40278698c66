// The five request builders: fill the block, mirror it, call the command
// module, take the reply into ScanState.
#include "request_builders.h"

#include <cstring>

#include "held_buffer.h"
#include "qv70_32.h"
#include "qv70drv.h"
#include "scan_state.h"

namespace {

// Turns switch bits and the values in ScanState into requests for the command module, and stores
// what comes back. Each builder fills a block that lives in ScanState, mirrors it, makes one call
// and returns the block's status. Get and set requests can also hold buffers: those of a set
// request last for one call, while the calibration read buffer stays held until
// ReleaseCalibrationBuffer. A set request with the window switch has to precede the transfer plan,
// since it stores the row counts and sizes the plan starts from.
constexpr uint32_t kBit04BufferBytes = 79;

// The running export's mirror, or the scan's while a scan reads.
void MirrorBlock(const void* block, size_t bytes) {
    // The export's mirror wins when both are held; with neither, the request goes out unmirrored.
    // The copy is shallow, so buffer pointers inside it go stale once those buffers are released.
    uint8_t* mirror = gScanState.requests.requestMirror != nullptr
                          ? gScanState.requests.requestMirror
                          : gScanState.requests.scanMirror;
    if (mirror != nullptr) std::memcpy(mirror, block, bytes);
}

} // namespace

void ReleaseCalibrationBuffer() {
    ScanState& s = gScanState;
    // Only the handle is passed, so the request's own pointer has to be cleared separately or it
    // would still point at the freed buffer.
    ReleaseHeldBuffer(&s.requests.readBufferHandle, nullptr);
    s.requests.getRequest.readBuffer = nullptr;
}

int32_t SendGetRequest(uint8_t switches) {
    ScanState& s = gScanState;
    GetRequest& r = s.requests.getRequest;
    MemHandle bit04Handle = nullptr;
    if (switches & kGetBit04Buffer) {
        r.bit04Buffer = ObtainHeldBuffer(kBit04BufferBytes, true, &bit04Handle);
        if (r.bit04Buffer == nullptr) return KOR_OUT_OF_MEMORY;
    }
    if (switches & kGetDataRead) {
        // A buffer the caller never released would be lost here.
        ReleaseCalibrationBuffer();
        // The handle goes into ScanState rather than a local like bit04Handle, because this buffer
        // outlives the call and a later release must find it.
        r.readBuffer = ObtainHeldBuffer(kCalibrationLineBytes, true, &s.requests.readBufferHandle);
        if (r.readBuffer == nullptr) {
            ReleaseHeldBuffer(&bit04Handle, nullptr);
            r.bit04Buffer = nullptr;
            return KOR_OUT_OF_MEMORY;
        }
    }
    r.head.mask = switches;
    r.pageByte6 = 1;
    r.pageByte7 = 2;
    r.head.function = kFunctionGet;
    MirrorBlock(&r, sizeof(r));
    Get_parameter(&r);

    r.head.mask = 0;
    if (bit04Handle != nullptr) {
        ReleaseHeldBuffer(&bit04Handle, nullptr);
        r.bit04Buffer = nullptr;
    }
    // pageByte7 went out as 2 and is read back here as the reply. Both states keep their earlier
    // value when their switch was not set.
    if (switches & kGetModeState) s.requests.feederState = r.pageByte7;
    if (switches & kGetScanButton) s.requests.buttonState = r.buttonPressed == 1 ? 1 : 0;
    return r.head.status;
}

int32_t SendSetRequest(uint8_t switches) {
    ScanState& s = gScanState;
    SetRequest& r = s.requests.setRequest;
    // The device takes a halftone pattern only for a halftone scan.
    if (s.params.scanMode != KOR_MODE_HALFTONE) switches &= static_cast<uint8_t>(~kSetHalftone);

    MemHandle windowHandle = nullptr;
    MemHandle halftoneHandle = nullptr;
    MemHandle gammaHandle = nullptr;
    // Only buffers of this call are released; a pointer field of a
    // sub-request not sent keeps what it held.
    auto releaseBuffers = [&] {
        if (windowHandle != nullptr) {
            ReleaseHeldBuffer(&windowHandle, nullptr);
            r.window = nullptr;
        }
        if (halftoneHandle != nullptr) {
            ReleaseHeldBuffer(&halftoneHandle, nullptr);
            r.halftone = nullptr;
        }
        if (gammaHandle != nullptr) {
            ReleaseHeldBuffer(&gammaHandle, nullptr);
            r.gamma = nullptr;
        }
    };
    if (switches & kSetWindow) {
        r.window = ObtainHeldBuffer(sizeof(WindowBuffer), true, &windowHandle);
        if (r.window == nullptr) return KOR_OUT_OF_MEMORY;
        FillWindow(reinterpret_cast<WindowBuffer*>(r.window));
    }
    if (switches & kSetHalftone) {
        r.halftone = ObtainHeldBuffer(sizeof(HalftoneBuffer), true, &halftoneHandle);
        if (r.halftone == nullptr) {
            // The window buffer may already be held by now, so a failure from here on has to
            // release it; the first allocation could simply return.
            releaseBuffers();
            return KOR_OUT_OF_MEMORY;
        }
        FillHalftone(reinterpret_cast<HalftoneBuffer*>(r.halftone));
    }
    if (switches & kSetGamma) {
        r.gamma = ObtainHeldBuffer(sizeof(GammaBuffer), true, &gammaHandle);
        if (r.gamma == nullptr) {
            releaseBuffers();
            return KOR_OUT_OF_MEMORY;
        }
        FillGamma(reinterpret_cast<GammaBuffer*>(r.gamma));
    }
    if (switches & kSetSourceMode) r.sourceMode = s.geometry.sourceByte;
    if (switches & kSetOptionMode) r.optionMode = s.requests.optionMode;
    // The button reset (0x80) carries no field; its bit stays in the mask so
    // that the reset reaches the device.
    r.head.mask = switches;
    r.head.function = kFunctionSet;
    MirrorBlock(&r, sizeof(r));
    Set_parameter(&r);

    // These values are copied out before releaseBuffers frees the window buffer they sit in. They
    // are stored whatever the status, so a caller must check the result before relying on them.
    if (switches & kSetWindow) {
        const auto* w = reinterpret_cast<const WindowBuffer*>(r.window);
        s.plan.windowRows = w->rows;
        s.plan.ringPixels = w->pixelsPerRow;
        s.plan.planeRowBytes = w->paddedBytesPerRow;
        s.plan.copyPixels = w->bytesPerRow;
    }
    releaseBuffers();
    r.head.mask = 0;
    return r.head.status;
}

int32_t SendStartRequest() {
    StartRequest& r = gScanState.requests.startRequest;
    r.head.function = kFunctionStart;
    r.head.mask = kRequestRun;
    MirrorBlock(&r, sizeof(r));
    Start_scan(&r);
    return r.head.status;
}

int32_t SendAbortRequest() {
    const ScanState& s = gScanState;
    AbortRequest& r = gScanState.requests.abortRequest;
    r.head.function = kFunctionAbort;
    r.head.mask = kRequestRun;
    // With option mode 0 this gives 2 for a nonzero source byte and 3 for zero; with option mode 1
    // it gives 6 and 7.
    r.abortCode =
        static_cast<uint8_t>(4 * s.requests.optionMode + (s.geometry.sourceByte != 0 ? 2 : 3));
    MirrorBlock(&r, sizeof(r));
    Abort_scan(&r);
    return r.head.status;
}

// Borrows the buffer: the caller keeps ownership, and the block still holds the pointer after the
// call. ScanBlockReader hands this function to the block reader as its line source.
int32_t SendReadRequest(uint8_t* buffer, uint16_t lines, uint32_t bytes) {
    ReadRequest& r = gScanState.requests.readRequest;
    r.head.function = kFunctionRead;
    r.head.mask = kRequestRun;
    r.lines = lines;
    r.bytes = bytes;
    r.buffer = buffer;
    MirrorBlock(&r, sizeof(r));
    Read_image_data(&r);
    return r.head.status;
}
