// Shading calibration from the device: the dark reference read at module
// open, and at every gray or colour scan start the white line, both reduced
// to the scan's columns, and the gain tables of the white levels that occur.
#include "calibration.h"

#include <cstring>

#include "notices.h"
#include "qv70_32.h"
#include "request_builders.h"
#include "scan_state.h"
#include "shading.h"

namespace {

constexpr uint8_t kReadTypeWhite = 7;
constexpr uint8_t kReadTypeDark = 8;
constexpr uint32_t kCalibrationNotice = 2117;

// One calibration line from the device into the get request's buffer.
// 0 with the line at getRequest.readBuffer, else the failure (the notice is
// shown and everything released).
int32_t ReadCalibrationLine(PlatformWindow owner, uint8_t readType) {
    ScanState& s = gScanState;
    if (!ObtainRequestMirror()) return KOR_OUT_OF_MEMORY;
    s.requests.getRequest.readType = readType;
    const int32_t status = SendGetRequest(kGetDataRead);
    if (status == KOR_OUT_OF_MEMORY) {
        ReleaseCalibrationBuffer();
        ReleaseRequestMirror();
        return status;
    }
    if (status < 0) {
        ShowNotice(owner, kCalibrationNotice, kBoxIconExclamation);
        ReleaseCalibrationBuffer();
        ReleaseRequestMirror();
        return status;
    }
    return 0;
}

void FinishCalibrationRead() {
    ReleaseCalibrationBuffer();
    ReleaseRequestMirror();
}

bool GrayScan() {
    return gScanState.params.scanMode != KOR_MODE_COLOR;
}

int32_t GrayChannelIndex() {
    const int32_t c = gScanState.params.grayChannel;
    return (c >= 1 && c <= 3) ? c - 1 : 1;
}

} // namespace

int32_t ReadDarkReference(PlatformWindow owner) {
    ScanState& s = gScanState;
    const int32_t status = ReadCalibrationLine(owner, kReadTypeDark);
    if (status != 0) {
        // No dark correction rather than subtracting whatever the buffer held.
        if (s.shading.darkRef != nullptr) std::memset(s.shading.darkRef, 0, kCalibrationLineBytes);
        return status;
    }
    if (s.shading.darkRef != nullptr && s.requests.getRequest.readBuffer != nullptr)
        std::memcpy(s.shading.darkRef, s.requests.getRequest.readBuffer, kCalibrationLineBytes);
    FinishCalibrationRead();
    return 0;
}

int32_t ScaleDarkReference() {
    ScanState& s = gScanState;
    SetColumnMask(s.shading.columnMask, s.geometry.hwXResolution);
    if (s.shading.darkRef != nullptr && s.shading.darkRefScaled != nullptr)
        ReduceCalibrationLine(s.shading.columnMask, s.shading.darkRef, 0, s.shading.darkRefScaled,
                              GrayScan(), GrayChannelIndex());
    return 0;
}

int32_t CalibrateShading(PlatformWindow owner) {
    ScanState& s = gScanState;
    const int32_t status = ReadCalibrationLine(owner, kReadTypeWhite);
    if (status != 0) {
        // Without a white line no table is built and the scan's samples stay
        // uncorrected; tables of an earlier scan must not stand in for it.
        ReleaseGainTables(s.shading);
        return status;
    }
    if (s.shading.whiteRef == nullptr) {
        FinishCalibrationRead();
        ReleaseGainTables(s.shading);
        return KOR_OUT_OF_MEMORY;
    }

    // The mask follows the hardware resolution at every calibration, so a
    // measured white line lines up with the scan's columns.
    SetColumnMask(s.shading.columnMask, s.geometry.hwXResolution);
    const bool gray = GrayScan();
    const uint8_t* line = s.settings.shadingCurve != 0 ? nullptr : s.requests.getRequest.readBuffer;
    const uint32_t reduced = ReduceCalibrationLine(s.shading.columnMask, line,
                                                   static_cast<uint8_t>(s.settings.shadingCurve),
                                                   s.shading.whiteRef, gray, GrayChannelIndex());
    FinishCalibrationRead();

    if (s.settings.blueValueCut != 0) {
        const uint8_t cut = static_cast<uint8_t>(s.settings.blueValueCut);
        if (gray) {
            if (s.params.grayChannel == 3)
                for (uint32_t i = 0; i < reduced; ++i)
                    s.shading.whiteRef[i] += cut;
        } else {
            for (uint32_t i = 2; i < reduced; i += 3)
                s.shading.whiteRef[i] += cut;
        }
    }
    if (s.settings.doDark != 0 && s.shading.darkRefScaled != nullptr) {
        for (uint32_t i = 0; i < kCalibrationLineBytes; ++i) {
            const int32_t w = s.shading.whiteRef[i] - s.shading.darkRefScaled[i];
            s.shading.whiteRef[i] = static_cast<uint8_t>(w > 0 ? w : 0);
        }
    }

    ReleaseGainTables(s.shading);
    // Tables only for the levels of the scan's pixels (row padding has none).
    const uint32_t spp = gray ? 1u : 3u;
    const uint32_t used = s.plan.ringPixels != 0 && spp * s.plan.ringPixels < s.plan.bytesPerLine
                              ? spp * s.plan.ringPixels
                              : s.plan.bytesPerLine;
    const uint32_t first = s.geometry.refOffset;
    uint32_t end = first + used;
    if (end > kCalibrationLineBytes) end = kCalibrationLineBytes;
    bool seen[kGainLevels] = {};
    for (uint32_t i = first; i < end; ++i) {
        const uint8_t w = s.shading.whiteRef[i];
        if (seen[w]) continue;
        seen[w] = true;
        if (!EnsureGainTable(s.shading, w, s.settings.shadingTop)) return KOR_OUT_OF_MEMORY;
    }
    return 0;
}
