// A whole page as a device-independent bitmap: the rows bottom-up, colour
// as blue, green, red, every row padded to four bytes, the resolution in
// pixels per metre, and a two-entry palette (0 white, 1 black, as the scan
// delivers one-bit rows) or a gray ramp. Also written as a BMP file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "twain_types.h"

struct PageImage {
    int32_t width = 0, height = 0, bits = 0; // bits 1, 8 or 24
    int32_t xDpi = 0, yDpi = 0;
    int32_t rowBytes = 0;      // bytes of a row without padding
    std::vector<uint8_t> rows; // top-down, rowBytes each, as the scan delivers them
};

// Bytes of the header, palette and padded rows.
size_t DibSize(const PageImage& image);
// Fills out (DibSize bytes) with the bitmap.
void FillDib(const PageImage& image, uint8_t* out);
// The bitmap behind a BMP file header; false on a write failure.
bool WriteBmpFile(const PageImage& image, const char* path);
