// Image synthesis: document lines at 600 dpi are averaged over each window
// pixel, seen through the sensor (per-column white response and dark offset),
// then arranged as the window's composition asks: lineart by threshold,
// halftone by the dither cells, gray from one channel, colour interleaved
// (with the colour rows' gap or aligned) or as line-sequential planes.
#include <algorithm>
#include <cstring>

#include "virtual_internal.h"

namespace {

int64_t FloorHalf(int64_t v) {
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

uint32_t PixelColumns(const VirtualWindow& w) {
    return kOpticalDpi / w.resolutionX;
}

uint32_t PixelLines(const VirtualWindow& w) {
    return w.resolutionY > kOpticalDpi ? 1 : kOpticalDpi / w.resolutionY;
}

// Raw sensor samples (R, G, B per pixel) of absolute window row y. With
// channel 0..2 only that channel's samples are made (gray and bi-level
// images read one), the others of the row left as they were.
const uint8_t* SensorRow(VirtualScanner* s, int64_t y, int channel = -1) {
    VirtualRun& r = s->run;
    const VirtualWindow& w = r.window;
    const uint32_t width = w.areaWidth;
    const int slot = static_cast<int>(((y % kRowCacheRows) + kRowCacheRows) % kRowCacheRows);
    uint8_t* row = r.rowCache.data() + size_t(slot) * width * 3;
    if (r.rowTag[slot] == y && (r.rowChannel[slot] < 0 || r.rowChannel[slot] == channel))
        return row;
    r.rowTag[slot] = y;
    r.rowChannel[slot] = static_cast<int8_t>(channel);

    const uint32_t rx = PixelColumns(w);
    const uint32_t ry = PixelLines(w);
    const int64_t firstLine = w.resolutionY > kOpticalDpi ? FloorHalf(y) : y * ry;
    const uint32_t span = w.areaWidth * rx;
    const int32_t column0 = static_cast<int32_t>(w.upperLeftX * rx);
    const uint32_t* dark = r.darkPixel.data();
    const uint16_t* white = r.whiteSpan.data();
    const uint64_t reciprocal = r.reciprocal;
    uint32_t* sums = r.sums.data();
    uint8_t* doc = r.docLine.data();
    const uint32_t values = span * 3;
    std::fill(sums, sums + values, 0u);
    for (uint32_t j = 0; j < ry; ++j) {
        int64_t line = firstLine + j;
        int32_t clipped = static_cast<int32_t>(std::clamp<int64_t>(line, -1, INT32_MAX));
        RenderDocumentLine(s, clipped, column0, static_cast<int32_t>(span), doc);
        for (uint32_t k = 0; k < values; ++k)
            sums[k] += doc[k];
    }
    if (channel >= 0) {
        // One channel: each of its columns through its white response, then
        // summed over the pixel's columns.
        const uint32_t* p = sums + channel;
        const uint16_t* wp = white + channel;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t t = dark[size_t(x) * 3 + channel];
            for (uint32_t i = 0; i < rx; ++i, p += 3, wp += 3)
                t += *p * *wp;
            const uint64_t v = (t * reciprocal) >> 48;
            row[size_t(x) * 3 + channel] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
        return row;
    }
    // Each 600-dpi column through its own white response; the dark offsets
    // of a pixel's columns are summed once per scan.
    for (uint32_t k = 0; k < values; ++k)
        sums[k] *= white[k];
    const uint32_t* p = sums;
    for (uint32_t x = 0; x < width; ++x, dark += 3) {
        // Totals stay below 2^24: 12 x 12 samples of 255 x 255 plus the dark sum.
        uint32_t t0 = dark[0], t1 = dark[1], t2 = dark[2];
        for (uint32_t i = 0; i < rx; ++i, p += 3) {
            t0 += p[0];
            t1 += p[1];
            t2 += p[2];
        }
        const uint64_t v0 = (t0 * reciprocal) >> 48; // total / (rx x ry x 255)
        const uint64_t v1 = (t1 * reciprocal) >> 48;
        const uint64_t v2 = (t2 * reciprocal) >> 48;
        row[x * 3] = static_cast<uint8_t>(v0 > 255 ? 255 : v0);
        row[x * 3 + 1] = static_cast<uint8_t>(v1 > 255 ? 255 : v1);
        row[x * 3 + 2] = static_cast<uint8_t>(v2 > 255 ? 255 : v2);
    }
    return row;
}

void MakeBilevel(VirtualScanner* s, int64_t y, uint8_t* out) {
    const VirtualWindow& w = s->run.window;
    const int c = w.grayChannel - 1;
    const uint8_t* row = SensorRow(s, y, c);
    const uint8_t* lut = s->gammaLut[c];
    memset(out, 0, (w.areaWidth + 7) / 8);
    const uint8_t* cells = nullptr;
    int cw = 1, ch = 1;
    if (w.composition == 1) SelectHalftone(s, w.halftonePattern, &cells, &cw, &ch);
    const uint8_t* cellRow = cells ? cells + size_t(((y % ch) + ch) % ch) * cw : nullptr;
    for (uint32_t x = 0; x < w.areaWidth; ++x) {
        const uint8_t v = lut[row[x * 3 + c]];
        const uint8_t t = cellRow ? cellRow[(w.upperLeftX + x) % cw] : w.threshold;
        const bool black = (v < t) != w.invert;
        if (black) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
}

} // namespace

void PrepareSensorSpan(VirtualScanner* s) {
    VirtualRun& r = s->run;
    const VirtualWindow& w = r.window;
    if (!r.started || w.resolutionX == 0) return;
    const uint32_t rx = PixelColumns(w), ry = PixelLines(w);
    const uint32_t span = w.areaWidth * rx;
    const uint32_t column0 = w.upperLeftX * rx;
    r.whiteSpan.assign(size_t(span) * 3, 0);
    r.darkPixel.assign(size_t(w.areaWidth) * 3, 0);
    // Columns past the sensor's last one (row padding) see its response.
    for (uint32_t c = 0; c < span; ++c) {
        const uint32_t sc = std::min<uint32_t>(column0 + c, kSensorColumns - 1) * 3;
        for (int k = 0; k < 3; ++k) {
            r.whiteSpan[c * 3 + k] = s->white[sc + k];
            r.darkPixel[(c / rx) * 3 + k] += ry * 255u * s->dark[sc + k];
        }
    }
    // Rounded division by rx x ry x 255 as a multiply: exact for every total
    // this accumulation can reach (below 2^48 / divisor).
    const uint64_t divisor = uint64_t(rx) * ry * 255;
    for (uint32_t& d : r.darkPixel)
        d += static_cast<uint32_t>(divisor / 2);
    r.reciprocal = ((uint64_t(1) << 48) + divisor - 1) / divisor;
    for (int64_t& tag : r.rowTag)
        tag = INT64_MIN;
}

void BuildOutputTables(VirtualScanner* s) {
    VirtualRun& r = s->run;
    // Multi-level samples: gamma, then contrast (window byte 42; 128, or 0
    // for the device default, is neutral) stretches them about mid-scale by
    // contrast / 128, then a reversed image is the negative. Bi-level images
    // flip their bits instead.
    const bool multiLevel = r.window.composition >= 2;
    const bool negative = r.window.invert && multiLevel;
    const int32_t slope = multiLevel && r.window.contrast != 0 ? r.window.contrast : 128;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const int32_t g = s->gammaLut[c][v];
            const int32_t stretched = std::clamp(128 + (g - 128) * slope / 128, 0, 255);
            r.outputLut[c][v] = static_cast<uint8_t>(negative ? 255 - stretched : stretched);
        }
}

void PrepareRunBuffers(VirtualScanner* s) {
    VirtualRun& r = s->run;
    const uint32_t width = r.window.areaWidth;
    const uint32_t span = width * PixelColumns(r.window);
    r.rowCache.assign(size_t(kRowCacheRows) * width * 3, 0);
    r.sums.assign(size_t(span) * 3, 0);
    r.docLine.assign(size_t(span) * 3, 0);
    PrepareSensorSpan(s);
    BuildOutputTables(s);
}

void SynthesizeLine(VirtualScanner* s, uint32_t lineIndex, uint8_t* out) {
    VirtualRun& r = s->run;
    const VirtualWindow& w = r.window;
    const int64_t y = int64_t(w.upperLeftY) + lineIndex;
    const uint32_t width = w.areaWidth;
    switch (w.composition) {
    case 0:
    case 1:
        MakeBilevel(s, y, out);
        return;
    case 2: {
        const int c = w.grayChannel - 1;
        const uint8_t* row = SensorRow(s, y, c);
        const uint8_t* lut = r.outputLut[c];
        for (uint32_t x = 0; x < width; ++x)
            out[x] = lut[row[x * 3 + c]];
        return;
    }
    default:
        break;
    }
    // Colour: the lead row sees document line y, the middle row the line g
    // above it, the last row the line 2g above.
    const uint8_t* rows[3];
    int channel[3] = {r.lead, r.middle, r.last};
    if (r.planar) channel[0] = 2, channel[1] = 1, channel[2] = 0;
    rows[0] = SensorRow(s, y);
    rows[1] = SensorRow(s, y - r.gap);
    rows[2] = SensorRow(s, y - 2 * int64_t(r.gap));
    for (int k = 0; k < 3; ++k) {
        const int c = channel[k];
        const uint8_t* row = rows[k];
        const uint8_t* lut = r.outputLut[c];
        if (r.planar) {
            uint8_t* plane = out + size_t(c) * width;
            for (uint32_t x = 0; x < width; ++x)
                plane[x] = lut[row[x * 3 + c]];
        } else {
            for (uint32_t x = 0; x < width; ++x)
                out[x * 3 + c] = lut[row[x * 3 + c]];
        }
    }
}
