// KOR_SCAN_StartScan: window and modes to the device, calibration, the
// transfer plan and its buffers, the device start, colour priming and the
// resampler.
#include "scan_geometry.h"
#include "settings_file.h"
#include <cstring>

#include "color_alignment.h"
#include "held_buffer.h"
#include "qv70_32.h"
#include "request_builders.h"
#include "scan_end.h"
#include "scan_state.h"
#include "shading.h"
#include "transfer_plan.h"

namespace {

// A set request's failure ends the start: the device's negative status, or
// the builder's out-of-memory value. 0 to go on.
int32_t CheckSetRequest(int32_t status) {
    ScanState& s = gScanState;
    if (status >= 0 && status != KOR_OUT_OF_MEMORY) return 0;
    ReleaseRequestMirror();
    s.lastError = status == KOR_OUT_OF_MEMORY ? KOR_ERR_MEMORY : KOR_ERR_DEVICE;
    return status;
}

int32_t SendWindowAndModes() {
    ScanState& s = gScanState;
    s.optionMode = 0;
    int32_t r = CheckSetRequest(SendSetRequest(kSetWindow));
    if (r != 0) return r;
    r = CheckSetRequest(SendSetRequest(kSetSourceMode));
    if (r != 0) return r;
    if (s.scanSource == 0) {
        if (s.optionSelect == 1) {
            s.optionMode = 1;
            r = CheckSetRequest(SendSetRequest(kSetOptionMode));
        } else {
            r = CheckSetRequest(SendSetRequest(0));
        }
        if (r != 0) return r;
    }
    ReleaseRequestMirror();
    return 0;
}

// The reference byte of the window's first sample: the references cover the
// bed from its left edge, the scan starts at the window's.
void PlaceReferences() {
    ScanState& s = gScanState;
    uint32_t left = 0;
    if (s.scanSource == kScanSourceFeeder || (s.windowWidth != 0 && s.windowHeight != 0))
        left =
            (static_cast<uint32_t>(s.hwXResolution) * static_cast<uint32_t>(s.windowLeft) + 500) /
            1000;
    const uint32_t spp = s.scanMode == KOR_MODE_COLOR ? 3u : 1u;
    uint32_t offset = left * spp;
    if (offset + s.bytesPerLine > kCalibrationLineBytes)
        offset =
            s.bytesPerLine < kCalibrationLineBytes ? kCalibrationLineBytes - s.bytesPerLine : 0;
    s.refOffset = offset;
}

void ResetProgress() {
    ScanState& s = gScanState;
    s.endOfData = 0;
    s.blockLine = nullptr;
    s.blockIndex = 0;
    s.blockLines = 0;
    s.blockLinesUsed = 0;
    s.blockLinesRead = 0;
    s.carryLines = 0;
    s.linesTaken = 0;
    s.batchCount = 0;
    s.linesDelivered = 0;
    s.sourceLine = nullptr;
    s.sourceLinesLeft = 0;
    s.outputLinesLeft = 0;
    for (int k = 0; k < 3; ++k) {
        s.channelRow[k] = 0;
        s.channelLines[k] = 0;
        s.channelWrite[k] = nullptr;
    }
}

} // namespace

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_StartScan(int32_t /*a*/, int32_t /*b*/,
                                                    ScanStartInfo* info) {
    ScanState& s = gScanState;
    // A start without the end of the previous scan ends that one first: its
    // buffers are released and a device still scanning is stopped.
    if (s.scannerStarted != 0) KOR_SCAN_EndScan();
    ReleaseScanBuffers();
    s.lastError = KOR_ERR_NONE;
    s.scannerStarted = 0;
    s.promisedLines = 0;
    s.linesDelivered = 0;
    s.endOfData = 0;

    uint64_t phys = PlatformTotalPhysicalMemory() / 16;
    const uint32_t physLimit = phys > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(phys);
    s.shadingTop = PlatformGetSettingInt("Control", "Shading_top", 255, kSettingsFileName);

    if (!ObtainRequestMirror()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    int32_t r = SendWindowAndModes();
    if (r != 0) return r;

    const bool colour = s.scanMode == KOR_MODE_COLOR;
    const uint32_t spp = colour ? 3u : 1u;
    s.bytesPerLine = static_cast<uint16_t>(colour ? 3u * s.planeRowBytes : s.planeRowBytes);
    s.outputBits = colour ? 24 : (s.scanMode == KOR_MODE_GRAY ? 8 : 1);
    PlanRing();
    PlanBlocks(kDefaultTransferLen);
    ScanStartInfo startInfo{};
    ComputeStartInfo(&startInfo);
    // A window that makes no line (or an image of no rows) cannot be
    // scanned: refuse it before the device is started.
    if (s.bytesPerLine == 0 || s.windowRows / spp == 0 || s.imageLines == 0 ||
        s.promisedLines <= 0 || s.promisedLines > 0xFFFF) {
        s.promisedLines = 0;
        s.lastError = KOR_ERR_DEVICE;
        return KOR_REFUSED;
    }
    PlaceReferences();

    if (s.doShading != 0 && (s.scanMode == KOR_MODE_GRAY || colour)) {
        if (s.doDark != 0) ScaleDarkReference();
        // Unshaded samples of a real sensor are a striped page: a failed
        // calibration fails the start rather than scan on without it.
        r = CalibrateShading(PlatformActiveWindow());
        if (r != 0) {
            ReleaseGainTables();
            s.lastError = r == KOR_OUT_OF_MEMORY ? KOR_ERR_MEMORY : KOR_ERR_DEVICE;
            return r;
        }
    }

    if (ObtainBlockBuffer(ChooseTransferSize(physLimit)) != 0) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    if (!ObtainScanMirror()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    r = SendStartRequest();
    if (r < 0) {
        ReleaseScanMirror();
        s.lastError = KOR_ERR_DEVICE;
        return r;
    }
    s.scannerStarted = 1;

    ResetProgress();
    ChooseChannelOrder();
    ComputeStartInfo(&startInfo);
    if (colour) {
        const uint32_t ringBytes = 2u * s.ringHalfLines * s.ringStride;
        s.ringBuffer = ObtainHeldBuffer(ringBytes, true, &s.ringBufferHandle);
        if (s.ringBuffer == nullptr) {
            // The device is scanning; the scan end aborts it.
            ReleaseScanMirror();
            return KOR_OUT_OF_MEMORY;
        }
        for (int k = 0; k < 3; ++k)
            s.channelWrite[k] = s.ringBuffer + k;
    }
    if (info != nullptr) *info = startInfo;
    if (colour && HostAligned(s.scanMode, s.deviceAligns)) {
        const int32_t count = 2 * (s.lineGap > 0 ? s.lineGap : 0);
        const bool planar = PlanarSource(s.model, s.scanSource);
        r = planar ? PrimePlanarRing(s.ringBuffer, count) : PrimeColorRing(s.ringBuffer, count);
        // A ring primed with holes would shift the colours of the whole
        // image: the start fails and the scan end aborts the device.
        if (r < 0) {
            s.lastError = KOR_ERR_DEVICE;
            return r;
        }
    }
    if (!CreateScanScaler()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    return 0;
}
