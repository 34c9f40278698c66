// KOR_SCAN_GetInfo: hardware resolutions, the colour row offset, who aligns
// the colour rows, and the size of the output image.
#include "qv70_32.h"
#include "scan_end.h"
#include "scan_geometry.h"
#include "scan_parameters.h"
#include "scan_state.h"

int32_t HardwareYResolution(int32_t y) {
    if (y > 600) return 1200;
    if (y > 300) return 600;
    if (y > 100) return 300;
    if (y > 50) return 100;
    return 50;
}

// The sensor has no 1200 dpi across the page.
int32_t HardwareXResolution(int32_t x) {
    if (x > 300) return 600;
    if (x > 100) return 300;
    if (x > 50) return 100;
    return 50;
}

namespace {

int32_t ClampToInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Output lines of the scan. A colour scan reads 2 x lineGap extra lines to
// complete its last lines; where the bed ends first, those lines are lost.
int32_t ImageHeight(const ScanState& s) {
    const int64_t yRes = s.params.yResolution;
    if (yRes < 1) return 0; // no parameters set yet
    if (s.params.scanMode != KOR_MODE_COLOR)
        return ClampToInt32((s.params.windowHeight * yRes + 500) / 1000);
    int64_t t = s.params.windowHeight + static_cast<int64_t>(2) * s.geometry.lineGap * 1000 / yRes;
    if (t + s.params.windowTop > s.device.maxLength)
        t = static_cast<int64_t>(s.device.maxLength) - s.params.windowTop;
    const int64_t height = (t * yRes + 500) / 1000 - static_cast<int64_t>(2) * s.geometry.lineGap;
    return ClampToInt32(height < 0 ? 0 : height);
}

// Whether the device can align the colour rows itself: its line memory
// (128 KiB) must hold 3 x (lineGap600 + 10) device rows.
int32_t DeviceCanAlign(const ScanState& s) {
    if (s.device.model == model_codes::kQx77p) return 0;
    const auto w = static_cast<uint16_t>(
        (static_cast<int64_t>(s.params.windowWidth) * s.geometry.hwXResolution + 500) / 1000);
    const auto rowBytes = static_cast<uint16_t>(3 * w);
    const uint32_t rowsHeld = 3u * static_cast<uint32_t>(s.device.lineGap600 + 10);
    if (rowsHeld == 0) return 0;
    const auto limit = static_cast<uint16_t>(131072u / rowsHeld);
    return limit > rowBytes ? 1 : 0;
}

} // namespace

QV70_32_API int32_t QV70_32_CALL KOR_SCAN_GetInfo(int32_t source, ScanInfo* info) {
    ScanState& s = gScanState;
    s.lastError = KOR_ERR_NONE;
    // The geometry it stores is the running scan's.
    if (info == nullptr || ScanInProgress()) {
        s.lastError = KOR_ERR_DEVICE;
        return KOR_REFUSED;
    }
    s.geometry.sourceByte = static_cast<uint8_t>(source);
    s.geometry.scanSource = s.geometry.sourceByte != 0 ? kScanSourceFeeder : 0;
    s.geometry.hwYResolution = HardwareYResolution(s.params.yResolution);
    s.geometry.hwXResolution = HardwareXResolution(s.params.xResolution);
    // The three colour rows lie apart along the page, so the offset scales
    // with the vertical hardware resolution.
    if (s.params.xResolution > 600)
        s.geometry.lineGap = s.device.lineGap1200 * s.geometry.hwYResolution / 1200;
    else
        s.geometry.lineGap = s.device.lineGap600 * s.geometry.hwYResolution / 600;

    // Computed in 64 bits: the stored parameters passed the checks of
    // KOR_SCAN_SetParam, but nothing here may overflow whatever they hold.
    const int64_t imageHeight = ImageHeight(s);
    const int64_t imageWidth = ClampToInt32(
        (static_cast<int64_t>(s.params.windowWidth) * s.params.xResolution + 500) / 1000);
    int64_t planeRows = imageHeight;
    int64_t rowBytes;
    switch (s.params.scanMode) {
    case KOR_MODE_LINEART:
    case KOR_MODE_HALFTONE:
        s.geometry.outputBits = 1;
        rowBytes = (imageWidth + 7) / 8;
        break;
    case KOR_MODE_GRAY:
        s.geometry.outputBits = 8;
        rowBytes = imageWidth;
        break;
    case KOR_MODE_COLOR:
        s.geometry.outputBits = 24;
        rowBytes = 3 * imageWidth;
        planeRows = 3 * imageHeight;
        s.geometry.deviceAligns = DeviceCanAlign(s);
        break;
    default: // refused by KOR_SCAN_SetParam; keeps the depth it had
        rowBytes = (imageWidth * s.geometry.outputBits + 7) / 8;
        break;
    }
    const int64_t rowStride = (s.geometry.outputBits * imageWidth + 31) / 32 * 4;

    info->planeRows = ClampToInt32(planeRows);
    info->imageHeight = ClampToInt32(imageHeight);
    info->imageWidth = ClampToInt32(imageWidth);
    info->rowStride = ClampToInt32(rowStride);
    info->rowBytes = ClampToInt32(rowBytes);
    info->xDpi = static_cast<uint16_t>(s.params.xResolution);
    info->yDpi = static_cast<uint16_t>(s.params.yResolution);
    return 0;
}
