// The SET WINDOW buffer, filled from the parameters and geometry. Geometry
// goes in thousandths of an inch and host order; the command module
// converts it.
#include "qv70_32.h"
#include "request_builders.h"
#include "scan_geometry.h"
#include "scan_state.h"

namespace {

struct WindowArea {
    int32_t x, y, width, length;
};

// A colour scan that the host aligns needs 2 x lineGap more lines at the
// bottom; the extension is cut at the bed's end.
WindowArea ChooseWindowArea(const ScanState& s) {
    const bool extend = HostAligned(s.params.scanMode, s.geometry.deviceAligns) &&
                        s.geometry.hwYResolution > 0; // no geometry yet: nothing to extend by
    const int64_t gapThousandths =
        extend ? static_cast<int64_t>(2) * s.geometry.lineGap * 1000 / s.geometry.hwYResolution : 0;
    WindowArea a;
    if (s.geometry.scanSource == kScanSourceFeeder ||
        (s.params.windowWidth != 0 && s.params.windowHeight != 0)) {
        a = {s.params.windowLeft, s.params.windowTop, s.params.windowWidth, s.params.windowHeight};
        if (extend) {
            int64_t length = s.params.windowHeight + gapThousandths;
            if (length + s.params.windowTop > s.device.maxLength)
                length = s.device.maxLength - s.params.windowTop;
            a.length = static_cast<int32_t>(length < 0 ? 0 : length);
        }
    } else {
        // The whole bed. Its extended length is built from whole inches.
        a = {0, 0, s.device.maxWidth, s.device.maxLength};
        if (extend) {
            int64_t length =
                (static_cast<int64_t>(s.device.maxLengthInches) * s.geometry.hwYResolution +
                 2 * s.geometry.lineGap) *
                1000 / s.geometry.hwYResolution;
            if (length > s.device.maxLength) length = s.device.maxLength;
            a.length = static_cast<int32_t>(length < 0 ? 0 : length);
        }
    }
    return a;
}

} // namespace

void FillWindow(WindowBuffer* w) {
    const ScanState& s = gScanState;
    const int32_t mode = s.params.scanMode;
    w->padRows = mode == KOR_MODE_COLOR ? 0 : 1;
    w->windowId = 1;
    w->resolutionX = static_cast<uint16_t>(s.geometry.hwXResolution);
    w->resolutionY = static_cast<uint16_t>(s.geometry.hwYResolution);
    const WindowArea a = ChooseWindowArea(s);
    w->upperLeftX = static_cast<uint32_t>(a.x);
    w->upperLeftY = static_cast<uint32_t>(a.y);
    w->areaWidth = static_cast<uint32_t>(a.width);
    w->areaLength = static_cast<uint32_t>(a.length);
    w->brightness = 128;

    const auto low8 = [](int32_t v) { return static_cast<uint8_t>(v); };
    // The parameters are stored unchecked: offset them in unsigned
    // arithmetic, which keeps the low 8 bits without overflowing.
    const auto low8Plus128 = [](int32_t v) {
        return static_cast<uint8_t>(static_cast<uint32_t>(v) + 128u);
    };
    switch (mode) {
    case KOR_MODE_LINEART:
        w->threshold = low8Plus128(s.params.brightness);
        // Very dark lineart settings send no contrast.
        w->contrast = s.params.brightness > -104 ? low8Plus128(s.params.brightness) : 0;
        w->composition = 0;
        w->bitsPerPixel = 1;
        break;
    case KOR_MODE_HALFTONE:
        w->threshold = low8(s.params.brightness);
        w->contrast = low8Plus128(s.params.contrast);
        w->composition = 1;
        w->bitsPerPixel = 1;
        break;
    case KOR_MODE_GRAY:
        w->contrast = low8Plus128(s.params.contrast);
        w->composition = 2;
        w->bitsPerPixel = 8;
        break;
    case KOR_MODE_COLOR:
        w->contrast = low8Plus128(s.params.contrast);
        w->composition = 5;
        w->bitsPerPixel = 8;
        break;
    default:
        w->contrast = low8Plus128(s.params.contrast);
        break;
    }
    w->halftonePattern = static_cast<uint16_t>(s.params.halftonePattern);
    w->rifPadding = s.params.invert != 0 ? 0x80 : 0;

    w->vendor[0] = low8(s.params.grayChannel);
    for (int k = 1; k <= 3; ++k)
        w->vendor[k] = low8(s.params.brightness);
    for (int k = 4; k <= 6; ++k)
        w->vendor[k] = low8(s.params.contrast);
    w->vendor[15] = s.geometry.deviceAligns == 1 ? 0x80 : 0;
    w->vendor[16] = s.params.vendorOption == 1 ? 0x80 : 0;
    w->vendor[17] = s.params.vendorOption == 2 ? 0x80 : 0;
}
