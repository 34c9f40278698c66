// Finding the document laid on the glass in a preview: the smallest box
// holding what is darker than the lid's white, from the image's rows alone.
// qv70d's "Find document" and qv70scan's --area auto use it.
#pragma once

#include <cstdint>

// How much darker than the lid a pixel must be to count as the document, in
// 8-bit levels: a light page (about 230 on a lid of 252) is found; paper as
// white as the lid is not.
constexpr int kDocumentThreshold = 10;

// A box of pixels: columns left to right - 1, rows top to bottom - 1.
struct PixelBox {
    int32_t left, top, right, bottom;
};

// The document in an image of width x height pixels, rows stride bytes
// apart, channels 1 (gray) or 3 (RGB), 8 bits each. false when nothing
// stands out from the white (an empty glass, or a page as white as the lid,
// or one covering it all).
bool FindDocument(const uint8_t* pixels, int32_t width, int32_t height, int32_t channels,
                  int32_t stride, PixelBox* box);

// A pixel box of an image scanned at dpi from the bed's origin, as an area
// in thousandths of an inch (left, top, width, height), grown to whole
// pixels outward.
void DocumentArea(const PixelBox& box, int32_t dpi, int32_t area[4]);
