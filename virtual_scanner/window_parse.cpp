// SET WINDOW: the 67-byte parameter list (8-byte header and one descriptor of
// 40 standard and 19 vendor bytes), checked against the bed and the optics.
#include <cstring>

#include "virtual_internal.h"

namespace {

// Turns the host's SET WINDOW list into the VirtualWindow that becomes the scanner's current
// window, and gives the sizes that follow from a window. HandleSetWindow decodes every field into
// a local copy first, then tests resolution, composition, depth and position, and stores the copy
// only if all pass. A refused list therefore leaves the previous window in force. WindowLineBytes
// and WindowRows assume a composition that has passed those tests.
constexpr uint32_t kListLength = kWindowListLength;
// A padded row may run past the bed edge by the host's row padding (up to 31
// pixels) plus one pixel of rounding.
constexpr uint64_t kAcrossSlack = 32;
constexpr uint64_t kAlongSlack = 1;

bool AxisSupported(uint32_t res, uint32_t highest) {
    if (res == 1200) return highest >= 1200;
    // The lower bound is tested first, so a resolution of 0 never reaches the modulo. 300 divides
    // 600 and passes; 400 leaves 200 and fails.
    return res >= 50 && res <= kOpticalDpi && kOpticalDpi % res == 0;
}

} // namespace

bool ResolutionSupported(const VirtualScanner* s, uint32_t resX, uint32_t resY) {
    return AxisSupported(resX, kOpticalDpi) && AxisSupported(resY, s->maxYResolution);
}

uint32_t WindowLineBytes(const VirtualWindow& w) {
    switch (w.composition) {
    case 0:
    case 1:
        // One bit per pixel, rounded up to whole bytes: 2550 pixels take 319.
        return (w.areaWidth + 7) / 8;
    case 5:
        return 3 * w.areaWidth;
    default:
        return w.areaWidth;
    }
}

uint32_t WindowRows(const VirtualWindow& w) {
    return w.composition == 5 ? 3 * w.areaLength : w.areaLength;
}

VirtualOutcome HandleSetWindow(VirtualScanner* s, const uint8_t* list, uint32_t length) {
    if (length != kListLength) return OutcomeCheck(kSenseIllegalRequest, kAscParameterListLength);
    const uint8_t* d = list + 8; // the descriptor
    VirtualWindow w{};
    w.windowId = d[0];
    w.resolutionX = static_cast<uint16_t>(ReadBig16(d + 2));
    w.resolutionY = static_cast<uint16_t>(ReadBig16(d + 4));
    w.upperLeftX = ReadBig32(d + 6);
    w.upperLeftY = ReadBig32(d + 10);
    w.areaWidth = ReadBig32(d + 14);
    w.areaLength = ReadBig32(d + 18);
    w.brightness = d[22];
    w.threshold = d[23];
    w.contrast = d[24];
    w.composition = d[25];
    w.bitsPerPixel = d[26];
    w.halftonePattern = static_cast<uint16_t>(ReadBig16(d + 27));
    w.invert = (d[29] & 0x80) != 0;
    const uint8_t compression = d[32];
    memcpy(w.vendor, d + 40, sizeof(w.vendor));
    w.grayChannel = w.vendor[0] == 0 ? 2 : w.vendor[0];
    w.deviceAligns = (w.vendor[15] & 0x80) != 0;
    w.vendorOption1 = (w.vendor[16] & 0x80) != 0;
    w.vendorOption2 = (w.vendor[17] & 0x80) != 0;

    const VirtualOutcome bad = OutcomeCheck(kSenseIllegalRequest, kAscInvalidListField);
    if (!ResolutionSupported(s, w.resolutionX, w.resolutionY)) return bad;
    switch (w.composition) {
    case 0:
    case 1:
        if (w.bitsPerPixel != 1) return bad;
        break;
    case 2:
    case 5:
        if (w.bitsPerPixel != 8) return bad;
        break;
    default:
        return bad;
    }
    if (compression != 0 || w.grayChannel > 3) return bad;
    if (w.areaWidth == 0 || w.areaLength == 0) return bad;
    // Thousandths of an inch to pixels, rounded to nearest: 8500 at 300 dpi gives 2550, so a
    // window may end at 2582.
    const uint64_t bedX = (uint64_t(s->bedWidth) * w.resolutionX + 500) / 1000;
    const uint64_t bedY = (uint64_t(s->bedLength) * w.resolutionY + 500) / 1000;
    // Added in 64 bits, since two large 32-bit values could wrap round and pass.
    if (uint64_t(w.upperLeftX) + w.areaWidth > bedX + kAcrossSlack) return bad;
    if (uint64_t(w.upperLeftY) + w.areaLength > bedY + kAlongSlack) return bad;
    w.valid = true;
    s->window = w;
    return OutcomeGood();
}
