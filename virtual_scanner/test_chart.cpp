// The built-in test chart, defined on the 600-dpi grid of the bed. Six bands
// of one inch repeat every six inches: a gray wedge, colour patches,
// vertical and horizontal line pairs, solid blocks with sharp edges, and a
// band whose colour changes on every line (left) beside a gray ramp across
// (right). Patch and block edges lie on multiples of 12 columns and lines, so
// they stay sharp down to 50 dpi; finer features average to gray.
#include <algorithm>
#include <cstring>
#include <vector>

#include "virtual_internal.h"

namespace {

constexpr int32_t kBand = 600;
constexpr int32_t kPeriod = 6 * kBand;
constexpr int32_t kMargin = 48; // white lines at the top and bottom of a band

const uint8_t kPatches[8][3] = {
    {220, 30, 30},  {30, 200, 40},  {30, 40, 210}, {20, 190, 220},
    {210, 40, 190}, {240, 220, 30}, {10, 10, 10},  {128, 128, 128},
};
const int32_t kPairPeriods[8] = {2, 4, 6, 8, 12, 16, 24, 48};

inline void Put(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

// Fills columns [first, end) of the line, clipped to [column0, column0 + count),
// with one colour: one pixel written, then copied in doubling blocks.
void Fill(uint8_t* rgb, int32_t column0, int32_t count, int32_t first, int32_t end,
          const uint8_t* colour) {
    if (first < column0) first = column0;
    if (end > column0 + count) end = column0 + count;
    if (end <= first) return;
    uint8_t* p = rgb + size_t(first - column0) * 3;
    const size_t bytes = size_t(end - first) * 3;
    Put(p, colour[0], colour[1], colour[2]);
    for (size_t done = 3; done < bytes; done *= 2)
        memcpy(p + done, p, std::min(done, bytes - done));
}

// Columns 0..kRampEnd of the gray ramp (their byte wraps past the 255th
// step, as the arithmetic does on a bed wider than the chart) and of the
// vertical line pairs (0 black, 255 white), made once.
constexpr int32_t kRampStart = 2550;
constexpr int32_t kRampEnd = 2 * kPeriod;

const uint8_t* RampTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(size_t(kRampEnd - kRampStart) * 3);
        for (int32_t c = kRampStart; c < kRampEnd; ++c) {
            const uint8_t v = static_cast<uint8_t>((c - kRampStart) * 255 / 2549);
            Put(t.data() + size_t(c - kRampStart) * 3, v, v, v);
        }
        return t;
    }();
    return table.data();
}

const uint8_t* PairTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(size_t(8) * kBand * 3, 255);
        for (int32_t c = 0; c < 8 * kBand; ++c) {
            const int32_t period = kPairPeriods[c / kBand];
            if ((c % period) < period / 2) Put(t.data() + size_t(c) * 3, 0, 0, 0);
        }
        return t;
    }();
    return table.data();
}

// Copies columns [first, end) of a table that starts at column origin.
void CopyColumns(uint8_t* rgb, int32_t column0, int32_t first, int32_t end, const uint8_t* table,
                 int32_t origin) {
    if (end > first)
        memcpy(rgb + size_t(first - column0) * 3, table + size_t(first - origin) * 3,
               size_t(end - first) * 3);
}

} // namespace

// The caller hands in a white line; only the marks are drawn.
void RenderChartLine(int32_t line600, int32_t column0, int32_t count, uint8_t* rgb) {
    const int32_t inPeriod = line600 % kPeriod;
    const int32_t band = inPeriod / kBand;
    const int32_t y = inPeriod % kBand;
    const bool margin = y < kMargin || y >= kBand - kMargin;
    static const uint8_t kBlack[3] = {0, 0, 0};
    static const uint8_t kDark[3] = {64, 64, 64};
    static const uint8_t kLight[3] = {192, 192, 192};
    const int32_t end = column0 + count;
    switch (band) {
    case 0: // gray wedge, 17 steps of half an inch
        if (margin) return;
        for (int32_t step = 0; step <= 16; ++step) {
            const uint8_t v = static_cast<uint8_t>(255 - step * 255 / 16);
            const uint8_t gray[3] = {v, v, v};
            Fill(rgb, column0, count, step * 300, step * 300 + 300, gray);
        }
        return;
    case 1: // colour patches, one inch each
        if (margin) return;
        for (int32_t k = 0; k < 8; ++k)
            Fill(rgb, column0, count, k * kBand, (k + 1) * kBand, kPatches[k]);
        return;
    case 2: // vertical line pairs: black and white columns
        if (margin) return;
        CopyColumns(rgb, column0, std::max(column0, 0), std::min(end, 8 * kBand), PairTable(), 0);
        return;
    case 3: // horizontal line pairs: black and white lines
        if (margin) return;
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t period = kPairPeriods[k];
            if ((y % period) < period / 2)
                Fill(rgb, column0, count, k * kBand, (k + 1) * kBand, kBlack);
        }
        return;
    case 4: // solid blocks with sharp edges
        if (y >= 60 && y < 540) Fill(rgb, column0, count, 600, 2400, kBlack);
        if (y >= 60 && y < 300) Fill(rgb, column0, count, 3000, 4800, kDark);
        if (y >= 300 && y < 540) Fill(rgb, column0, count, 3000, 4800, kLight);
        return;
    default: { // line-coded colour at the left, gray ramp across at the right
        const uint8_t coded[3] = {static_cast<uint8_t>(line600 * 5),
                                  static_cast<uint8_t>(line600 * 3 + 85),
                                  static_cast<uint8_t>(line600 * 11 + 170)};
        Fill(rgb, column0, count, 0, kRampStart, coded);
        const int32_t first = std::max(column0, kRampStart);
        CopyColumns(rgb, column0, first, std::min(end, kRampEnd), RampTable(), kRampStart);
        for (int32_t c = std::max(first, kRampEnd); c < end; ++c) {
            const uint8_t v = static_cast<uint8_t>((c - kRampStart) * 255 / 2549);
            Put(rgb + size_t(c - column0) * 3, v, v, v);
        }
        return;
    }
    }
}

uint32_t ChartLineKey(int32_t line600) {
    const int32_t inPeriod = line600 % kPeriod;
    const int32_t band = inPeriod / kBand;
    const int32_t y = inPeriod % kBand;
    const bool margin = y < kMargin || y >= kBand - kMargin;
    switch (band) {
    case 0:
    case 1:
    case 2: // the same marks on every line of the band
        return margin ? 0 : uint32_t(band) + 1;
    case 3: { // which of the eight pairs is black on this line
        if (margin) return 0;
        uint32_t black = 0;
        for (int32_t k = 0; k < 8; ++k)
            if ((y % kPairPeriods[k]) < kPairPeriods[k] / 2) black |= 1u << k;
        return black == 0 ? 0 : 4 + black;
    }
    case 4: // the upper or the lower half of the blocks
        if (y >= 60 && y < 300) return 260;
        if (y >= 300 && y < 540) return 261;
        return 0;
    default: // the line's colour repeats every 256 lines
        return 262 + uint32_t(line600 & 255);
    }
}
