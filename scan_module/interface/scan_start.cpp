// KOR_SCAN_StartScan: window and modes to the device, calibration, the
// transfer plan and its buffers, the device start, colour priming and the
// resampler.
#include "settings_file.h"
#include <cstring>

#include "calibration.h"
#include "color_alignment.h"
#include "held_buffer.h"
#include "qv70_32.h"
#include "request_builders.h"
#include "scan_end.h"
#include "scan_geometry.h"
#include "scan_stages.h"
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
    s.requests.optionMode = 0;
    int32_t r = CheckSetRequest(SendSetRequest(kSetWindow));
    if (r != 0) return r;
    r = CheckSetRequest(SendSetRequest(kSetSourceMode));
    if (r != 0) return r;
    if (s.geometry.scanSource == 0) {
        if (s.params.optionSelect == 1) {
            s.requests.optionMode = 1;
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
    if (s.geometry.scanSource == kScanSourceFeeder ||
        (s.params.windowWidth != 0 && s.params.windowHeight != 0))
        left = (static_cast<uint32_t>(s.geometry.hwXResolution) *
                    static_cast<uint32_t>(s.params.windowLeft) +
                500) /
               1000;
    const uint32_t spp = s.params.scanMode == KOR_MODE_COLOR ? 3u : 1u;
    uint32_t offset = left * spp;
    if (offset + s.plan.bytesPerLine > kCalibrationLineBytes)
        offset = s.plan.bytesPerLine < kCalibrationLineBytes
                     ? kCalibrationLineBytes - s.plan.bytesPerLine
                     : 0;
    s.geometry.refOffset = offset;
}

void ResetProgress() {
    ScanState& s = gScanState;
    s.progress.endOfData = 0;
    s.progress.blockLine = nullptr;
    s.progress.blockIndex = 0;
    s.progress.blockLines = 0;
    s.progress.blockLinesUsed = 0;
    s.progress.blockLinesRead = 0;
    s.progress.carryLines = 0;
    s.progress.linesTaken = 0;
    s.progress.batchCount = 0;
    s.progress.linesDelivered = 0;
    s.progress.sourceLine = nullptr;
    s.progress.sourceLinesLeft = 0;
    s.progress.outputLinesLeft = 0;
    for (int k = 0; k < 3; ++k) {
        s.ring.channelRow[k] = 0;
        s.ring.channelLines[k] = 0;
        s.ring.channelWrite[k] = nullptr;
    }
}

} // namespace

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_StartScan(int32_t /*a*/, int32_t /*b*/,
                                                    ScanStartInfo* info) {
    ScanState& s = gScanState;
    // A start without the end of the previous scan ends that one first: its
    // buffers are released and a device still scanning is stopped.
    if (s.progress.scannerStarted != 0) KOR_SCAN_EndScan();
    ReleaseScanBuffers();
    s.lastError = KOR_ERR_NONE;
    s.progress.scannerStarted = 0;
    s.plan.promisedLines = 0;
    s.progress.linesDelivered = 0;
    s.progress.endOfData = 0;

    uint64_t phys = PlatformTotalPhysicalMemory() / 16;
    const uint32_t physLimit = phys > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(phys);
    s.settings.shadingTop = PlatformGetSettingInt("Control", "Shading_top", 255, kSettingsFileName);

    if (!ObtainRequestMirror()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    int32_t r = SendWindowAndModes();
    if (r != 0) return r;

    const bool colour = s.params.scanMode == KOR_MODE_COLOR;
    const uint32_t spp = colour ? 3u : 1u;
    s.plan.bytesPerLine =
        static_cast<uint16_t>(colour ? 3u * s.plan.planeRowBytes : s.plan.planeRowBytes);
    s.geometry.outputBits = colour ? 24 : (s.params.scanMode == KOR_MODE_GRAY ? 8 : 1);
    PlanRing();
    PlanBlocks(kDefaultTransferLen);
    ScanStartInfo startInfo{};
    ComputeStartInfo(&startInfo);
    // A window that makes no line (or an image of no rows) cannot be
    // scanned: refuse it before the device is started.
    if (s.plan.bytesPerLine == 0 || s.plan.windowRows / spp == 0 || s.plan.imageLines == 0 ||
        s.plan.promisedLines <= 0 || s.plan.promisedLines > 0xFFFF) {
        s.plan.promisedLines = 0;
        s.lastError = KOR_ERR_DEVICE;
        return KOR_REFUSED;
    }
    PlaceReferences();

    if (s.settings.doShading != 0 && (s.params.scanMode == KOR_MODE_GRAY || colour)) {
        if (s.settings.doDark != 0) ScaleDarkReference();
        // Unshaded samples of a real sensor are a striped page: a failed
        // calibration fails the start rather than scan on without it.
        r = CalibrateShading(PlatformActiveWindow());
        if (r != 0) {
            ReleaseGainTables(s.shading);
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
    s.progress.scannerStarted = 1;

    ResetProgress();
    ChooseChannelOrder(s.device.model, s.geometry.scanSource,
                       static_cast<uint8_t>(s.requests.getRequest.infoRevision[0]),
                       s.ring.channelOrder);
    ComputeStartInfo(&startInfo);
    if (colour) {
        const uint32_t ringBytes = 2u * s.ring.ringHalfLines * s.ring.ringStride;
        s.ring.ringBuffer = ObtainHeldBuffer(ringBytes, true, &s.ring.ringBufferHandle);
        if (s.ring.ringBuffer == nullptr) {
            // The device is scanning; the scan end aborts it.
            ReleaseScanMirror();
            return KOR_OUT_OF_MEMORY;
        }
        for (int k = 0; k < 3; ++k)
            s.ring.channelWrite[k] = s.ring.ringBuffer + k;
    }
    if (info != nullptr) *info = startInfo;
    if (!CreateScanScaler()) {
        s.lastError = KOR_ERR_MEMORY;
        return KOR_OUT_OF_MEMORY;
    }
    // The shading of every line, set up once the gain tables and the
    // resampler are in and before the first block is read.
    PrepareScanShading(ScanBlockReader(), s.scalerCall.scaler, s.shadingPlan);
    s.shadingPlan.ready = 1;
    if (colour && HostAligned(s.params.scanMode, s.geometry.deviceAligns)) {
        const int32_t count = 2 * (s.geometry.lineGap > 0 ? s.geometry.lineGap : 0);
        const bool planar = PlanarSource(s.device.model, s.geometry.scanSource);
        r = planar ? PrimePlanarRing(ScanBlockReader(), s.ring, count)
                   : PrimeColorRing(ScanBlockReader(), s.ring, count);
        // A ring primed with holes would shift the colours of the whole
        // image: the start fails and the scan end aborts the device.
        if (r < 0) {
            s.lastError = KOR_ERR_DEVICE;
            return r;
        }
    }
    return 0;
}
