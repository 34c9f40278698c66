// Ink coverage of a page, for leaving blank sheets out of a feeder batch.
#include "blank_page.h"

#include <cstdint>

namespace {

// Levels below the paper's that a pixel must lie to be ink.
constexpr int kInkContrast = 96;

} // namespace

double InkCoverage(const PageImage& page) {
    int32_t w = page.image.width;
    int32_t h = page.rows;
    int32_t mx = w / 20, my = h / 20;
    int32_t x0 = mx, x1 = w - mx, y0 = my, y1 = h - my;
    if (x1 - x0 < 2 || y1 <= y0) return 0.0;
    // The paper's level: the 90th percentile of the inner area's gray
    // values (most of a page is paper, ink is the dark tail).
    uint64_t histogram[256] = {};
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            ++histogram[PageGray(page, x, y)];
    uint64_t total = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
    uint64_t seen = 0;
    int paper = 255;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[level];
        if (seen * 10 >= total * 9) {
            paper = level;
            break;
        }
    }
    int ink = paper - kInkContrast;
    if (ink < 0) return 0.0;
    uint64_t inked = 0;
    for (int32_t y = y0; y < y1; ++y) {
        bool previous = PageGray(page, x0, y) <= ink;
        for (int32_t x = x0 + 1; x < x1; ++x) {
            bool dark = PageGray(page, x, y) <= ink;
            if (dark && previous) ++inked;
            previous = dark;
        }
    }
    return 100.0 * static_cast<double>(inked) / static_cast<double>(total);
}
