// Settings defaults, their scan request and the unit conversions.
#include "scan_settings.h"

#include <cmath>

// Turns the negotiated settings into a scan request and converts lengths between the application's
// unit and thousandths of an inch. The area is stored in thousandths throughout, so a change of
// unit or resolution does not move it. FrameOf and SetFrame are the two directions of the same
// conversion, through ToUnits and FromUnits.
ScanSettings DefaultSettings(const ScannerModel& model) {
    ScanSettings s;
    s.right = model.bedWidth;
    s.bottom = model.bedLength;
    return s;
}

int32_t ModuleLevel(int32_t twainLevel) {
    // Rounded half away from zero, so that +x and -x give opposite levels.
    int32_t scaled = twainLevel * kModuleLevelRange;
    // Integer division drops the fraction, so half the divisor is added first: 500 gives (63500 +
    // 500) / 1000 = 64, and -500 gives -64.
    int32_t half = kTwainLevelRange / 2;
    return scaled >= 0 ? (scaled + half) / kTwainLevelRange
                       : -((-scaled + half) / kTwainLevelRange);
}

int32_t ScanModeOf(const ScanSettings& s) {
    if (s.pixelType == TWPT_RGB) return KOR_MODE_COLOR;
    if (s.pixelType == TWPT_GRAY) return KOR_MODE_GRAY;
    // The reduction counts for one-bit images only; gray and colour have returned above.
    return s.bitDepthReduction == TWBR_HALFTONE ? KOR_MODE_HALFTONE : KOR_MODE_LINEART;
}

ScanRequest ScanRequestOf(const ScanSettings& s) {
    ScanRequest request;
    request.source = s.feederEnabled ? kSourceFeeder : kSourceFlatbed;
    request.scanMode = ScanModeOf(s);
    request.xResolution = s.xResolution;
    request.yResolution = s.yResolution;
    request.left = s.left;
    request.top = s.top;
    request.width = s.right - s.left;
    request.height = s.bottom - s.top;
    request.brightness = ModuleLevel(s.brightness);
    request.contrast = ModuleLevel(s.contrast);
    request.format = kFormatNone; // the source hands out DIBs, memory strips and its own files
    return request;
}

double ToUnits(const ScanSettings& s, int32_t thousandths, bool x) {
    switch (s.units) {
    case TWUN_CENTIMETERS:
        return thousandths * 2.54 / 1000.0;
    case TWUN_PIXELS:
        // 8500 thousandths at 100 dpi are 850 pixels.
        return thousandths * static_cast<double>(x ? s.xResolution : s.yResolution) / 1000.0;
    default:
        return thousandths / 1000.0;
    }
}

int32_t FromUnits(const ScanSettings& s, double value, bool x) {
    double thousandths;
    switch (s.units) {
    case TWUN_CENTIMETERS:
        thousandths = value * 1000.0 / 2.54;
        break;
    case TWUN_PIXELS:
        thousandths = value * 1000.0 / (x ? s.xResolution : s.yResolution);
        break;
    default:
        thousandths = value * 1000.0;
        break;
    }
    // Limited before rounding, since a larger double might not fit the int32_t.
    if (thousandths > 1e9) thousandths = 1e9;
    if (thousandths < -1e9) thousandths = -1e9;
    return static_cast<int32_t>(std::lround(thousandths));
}

TW_FRAME FrameOf(const ScanSettings& s) {
    TW_FRAME frame;
    frame.Left = ToFix32(ToUnits(s, s.left, true));
    frame.Top = ToFix32(ToUnits(s, s.top, false));
    frame.Right = ToFix32(ToUnits(s, s.right, true));
    frame.Bottom = ToFix32(ToUnits(s, s.bottom, false));
    return frame;
}

bool SetFrame(ScanSettings* s, const ScannerModel& model, const TW_FRAME& frame, bool* clipped) {
    // Worked out in locals, so a refused frame leaves the settings as they were.
    int32_t left = FromUnits(*s, FromFix32(frame.Left), true);
    int32_t top = FromUnits(*s, FromFix32(frame.Top), false);
    int32_t right = FromUnits(*s, FromFix32(frame.Right), true);
    int32_t bottom = FromUnits(*s, FromFix32(frame.Bottom), false);
    *clipped = false;
    auto clip = [clipped](int32_t value, int32_t limit) {
        if (value < 0) value = 0, *clipped = true;
        if (value > limit) value = limit, *clipped = true;
        return value;
    };
    left = clip(left, model.bedWidth);
    right = clip(right, model.bedWidth);
    top = clip(top, model.bedLength);
    bottom = clip(bottom, model.bedLength);
    // A frame wholly beyond the bed collapses in the clipping: 9000 to 9500 on a bed 8500 wide
    // becomes 8500 to 8500. It is refused here, with *clipped already true.
    if (right <= left || bottom <= top) return false;
    s->left = left;
    s->top = top;
    s->right = right;
    s->bottom = bottom;
    return true;
}
