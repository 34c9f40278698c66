#include "window_conversion.h"

uint16_t Swap_word(uint16_t value) {
    return static_cast<uint16_t>((value << 8) | (value >> 8));
}

uint32_t Swap_dword(uint32_t value) {
    return (value << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

namespace {

// Thousandths of an inch to pixels, half rounding up: the rounding the scan
// module uses for its geometry, so both modules count the same pixels.
uint32_t ToPixels(uint32_t thousandths, uint16_t dpi) {
    return (static_cast<uint32_t>(dpi) * thousandths + 500u) / 1000u;
}

} // namespace

bool Convert_window(WindowBuffer* window) {
    WindowBuffer& w = *window;
    w.upperLeftX = ToPixels(w.upperLeftX, w.resolutionX);
    w.areaWidth = ToPixels(w.areaWidth, w.resolutionX);
    w.upperLeftY = ToPixels(w.upperLeftY, w.resolutionY);
    w.areaLength = ToPixels(w.areaLength, w.resolutionY);

    const uint32_t pixels = w.areaWidth & 0xFFFFu;
    uint32_t bytesPerRow = 0;
    uint32_t rows = 0;
    switch (w.composition) {
    case 0:
    case 1:
        bytesPerRow = (pixels + 7) / 8;
        rows = w.areaLength;
        break;
    case 2:
        bytesPerRow = pixels;
        rows = w.areaLength;
        break;
    case 5:
        // Colour comes as one row per component.
        bytesPerRow = pixels;
        rows = 3 * w.areaLength;
        break;
    default:
        return false;
    }
    const uint32_t padded = w.padRows != 0 ? (bytesPerRow + 3) & ~3u : bytesPerRow;

    w.pixelsPerRow = static_cast<uint16_t>(pixels);
    w.bytesPerRow = static_cast<uint16_t>(bytesPerRow);
    w.rows = static_cast<uint16_t>(rows);
    w.paddedBytesPerRow = static_cast<uint16_t>(padded);
    w.areaWidth = w.composition <= 1 ? padded * 8 : padded;

    w.resolutionX = Swap_word(w.resolutionX);
    w.resolutionY = Swap_word(w.resolutionY);
    w.halftonePattern = Swap_word(w.halftonePattern);
    w.bitOrdering = Swap_word(w.bitOrdering);
    w.upperLeftX = Swap_dword(w.upperLeftX);
    w.upperLeftY = Swap_dword(w.upperLeftY);
    w.areaWidth = Swap_dword(w.areaWidth);
    w.areaLength = Swap_dword(w.areaLength);
    return true;
}
