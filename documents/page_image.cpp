// Pages held whole in memory, and their turning by quarter turns.
#include "page_image.h"

#include <cstring>
#include <new>

// The whole page is reserved up front, so appending up to height rows needs no further allocation.
// Both factors are widened to size_t first, because rowBytes times height can pass the 32-bit
// range.
bool StartPageImage(const ImageDescription& image, PageImage* page) {
    page->image = image;
    page->rowBytes = ImageRowBytes(image);
    page->rows = 0;
    try {
        page->data.clear();
        page->data.reserve(static_cast<size_t>(page->rowBytes) * static_cast<size_t>(image.height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void AppendPageRow(PageImage* page, const uint8_t* row) {
    if (page->rows >= page->image.height) return;
    page->data.insert(page->data.end(), row, row + page->rowBytes);
    ++page->rows;
}

// After this, height equals rows: a page announced with 3500 rows that received 3300 has a height
// of 3300.
void EndPageImage(PageImage* page) {
    page->image.height = page->rows;
}

uint8_t PageGray(const PageImage& page, int32_t x, int32_t y) {
    const uint8_t* row = page.data.data() + static_cast<size_t>(y) * page.rowBytes;
    switch (page.image.bitsPerPixel) {
    case 1:
        // The leftmost pixel is the top bit of its byte and a set bit is black. Pixel 10 is tested
        // in byte 1 with mask 0x20.
        return (row[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
    case 8:
        return row[x];
    default: {
        const uint8_t* p = row + static_cast<size_t>(x) * 3;
        // The weights add up to 256, so the shift by 8 divides by their sum and white (255, 255,
        // 255) gives exactly 255.
        return static_cast<uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    }
    }
}

namespace {

// Copies pixel (sx, sy) of from to (dx, dy) of to, same depth.
void CopyPixel(const PageImage& from, int32_t sx, int32_t sy, PageImage* to, int32_t dx,
               int32_t dy) {
    const uint8_t* src = from.data.data() + static_cast<size_t>(sy) * from.rowBytes;
    uint8_t* dst = to->data.data() + static_cast<size_t>(dy) * to->rowBytes;
    switch (from.image.bitsPerPixel) {
    case 1:
        // Only set bits are written, so the target must start zeroed, as TurnPage leaves it.
        if (src[sx >> 3] & (0x80 >> (sx & 7)))
            dst[dx >> 3] |= static_cast<uint8_t>(0x80 >> (dx & 7));
        break;
    case 8:
        dst[dx] = src[sx];
        break;
    default:
        std::memcpy(dst + static_cast<size_t>(dx) * 3, src + static_cast<size_t>(sx) * 3, 3);
        break;
    }
}

} // namespace

// turned must be another object than page, since its fields are overwritten before the pixels are
// read.
bool TurnPage(const PageImage& page, int quarterTurns, PageImage* turned) {
    // Keeps the two low bits, so 5 turns as 1 and -1 as 3.
    quarterTurns &= 3;
    ImageDescription image = page.image;
    image.height = page.rows;
    if (quarterTurns & 1) {
        image.width = page.rows;
        image.height = page.image.width;
        image.xDpi = page.image.yDpi;
        image.yDpi = page.image.xDpi;
    }
    turned->image = image;
    turned->rowBytes = ImageRowBytes(image);
    turned->rows = image.height;
    try {
        turned->data.assign(
            static_cast<size_t>(turned->rowBytes) * static_cast<size_t>(image.height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t w = page.image.width;
    int32_t h = page.rows;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t dx = x, dy = y;
            switch (quarterTurns) {
            case 1: // clockwise: the left column becomes the top row
                // With h = 2, the bottom left pixel (0, 1) lands at (0, 0) and the top left one
                // (0, 0) at (1, 0).
                dx = h - 1 - y;
                dy = x;
                break;
            case 2:
                dx = w - 1 - x;
                dy = h - 1 - y;
                break;
            case 3:
                dx = y;
                dy = w - 1 - x;
                break;
            default:
                break;
            }
            CopyPixel(page, x, y, turned, dx, dy);
        }
    }
    return true;
}
