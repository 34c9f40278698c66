#include "window_conversion.h"

uint16_t Swap_word(uint16_t value) {
    return static_cast<uint16_t>((value << 8) | (value >> 8));
}

uint32_t Swap_dword(uint32_t value) {
    return (value << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

namespace {

constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFF;

// Thousandths of an inch to pixels, half rounding up: the rounding the scan
// module uses for its geometry, so both modules count the same pixels.
uint64_t ToPixels(uint32_t thousandths, uint16_t dpi) {
    return (uint64_t{dpi} * thousandths + 500u) / 1000u;
}

} // namespace

bool Convert_window(WindowBuffer* window) {
    WindowBuffer& w = *window;
    // Everything is worked out first: a window refused comes back as it was.
    const uint64_t left = ToPixels(w.upperLeftX, w.resolutionX);
    const uint64_t width = ToPixels(w.areaWidth, w.resolutionX);
    const uint64_t top = ToPixels(w.upperLeftY, w.resolutionY);
    const uint64_t length = ToPixels(w.areaLength, w.resolutionY);

    const uint64_t pixels = width;
    uint64_t bytesPerRow = 0;
    uint64_t rows = 0;
    switch (w.composition) {
    case 0:
    case 1:
        bytesPerRow = (pixels + 7) / 8;
        rows = length;
        break;
    case 2:
        bytesPerRow = pixels;
        rows = length;
        break;
    case 5:
        // Colour comes as one row per component.
        bytesPerRow = pixels;
        rows = 3 * length;
        break;
    default:
        return false;
    }
    const uint64_t padded = w.padRows != 0 ? (bytesPerRow + 3) & ~uint64_t{3} : bytesPerRow;
    const uint64_t widthSent = w.composition <= 1 ? padded * 8 : padded;

    // The row layout has 16-bit fields, the descriptor 32-bit ones; a value
    // cut to fit would describe another window than the scanner is sent.
    if (left > kMax32 || top > kMax32 || length > kMax32 || widthSent > kMax32) return false;
    if (pixels > kMax16 || rows > kMax16 || padded > kMax16) return false;

    w.pixelsPerRow = static_cast<uint16_t>(pixels);
    w.bytesPerRow = static_cast<uint16_t>(bytesPerRow);
    w.rows = static_cast<uint16_t>(rows);
    w.paddedBytesPerRow = static_cast<uint16_t>(padded);

    w.resolutionX = Swap_word(w.resolutionX);
    w.resolutionY = Swap_word(w.resolutionY);
    w.halftonePattern = Swap_word(w.halftonePattern);
    w.bitOrdering = Swap_word(w.bitOrdering);
    w.upperLeftX = Swap_dword(static_cast<uint32_t>(left));
    w.upperLeftY = Swap_dword(static_cast<uint32_t>(top));
    w.areaWidth = Swap_dword(static_cast<uint32_t>(widthSent));
    w.areaLength = Swap_dword(static_cast<uint32_t>(length));
    return true;
}
