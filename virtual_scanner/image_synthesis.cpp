// Image synthesis: the sensor rows (sensor_rows.cpp) arranged as the window's composition asks:
// lineart by threshold, halftone by the dither cells, gray from one channel, colour interleaved
// (with the colour rows' gap or aligned) or as line-sequential planes.
#include <algorithm>
#include <cstring>

#include "vector_clones.h"
#include "virtual_internal.h"

namespace {

uint32_t PixelColumns(const VirtualWindow& w) {
    return kOpticalDpi / w.resolutionX;
}

// Every third byte (one channel of a row of three).
QV70_VECTOR_CLONES
void TakeChannel(const uint8_t* row, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x)
        out[x] = row[size_t(x) * 3];
}

void MakeBilevel(VirtualScanner* s, int64_t y, uint8_t* out) {
    const VirtualWindow& w = s->run.window;
    const int c = w.grayChannel - 1;
    const uint8_t* row = SensorRow(s, y, c) + c;
    const uint8_t* lut = s->gammaLut[c];
    const uint8_t* cells = nullptr;
    int cw = 1, ch = 1;
    if (w.composition == 1) SelectHalftone(s, w.halftonePattern, &cells, &cw, &ch);
    const uint8_t* cellRow = cells ? cells + size_t(((y % ch) + ch) % ch) * cw : nullptr;
    // The threshold cell's column follows the pixel's, one step per pixel;
    // eight pixels make a byte, black as 1 (white when reversed).
    uint32_t cell = cellRow ? w.upperLeftX % uint32_t(cw) : 0;
    const uint8_t flip = w.invert ? 1 : 0;
    uint32_t bits = 0;
    for (uint32_t x = 0; x < w.areaWidth; ++x) {
        const uint8_t v = lut[row[size_t(x) * 3]];
        uint8_t t = w.threshold;
        if (cellRow) {
            t = cellRow[cell];
            if (++cell == uint32_t(cw)) cell = 0;
        }
        bits = (bits << 1) | (uint32_t(v < t) ^ flip);
        if ((x & 7) == 7) {
            out[x >> 3] = static_cast<uint8_t>(bits);
            bits = 0;
        }
    }
    if (w.areaWidth & 7)
        out[w.areaWidth >> 3] = static_cast<uint8_t>(bits << (8 - (w.areaWidth & 7)));
}

} // namespace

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
    for (int c = 0; c < 3; ++c) {
        r.outputPlain[c] = true;
        for (int v = 0; v < 256; ++v)
            if (r.outputLut[c][v] != v) r.outputPlain[c] = false;
    }
}

void PrepareRunBuffers(VirtualScanner* s) {
    VirtualRun& r = s->run;
    const uint32_t width = r.window.areaWidth;
    const uint32_t span = width * PixelColumns(r.window);
    const uint32_t lines =
        r.window.resolutionY > kOpticalDpi ? 1 : kOpticalDpi / r.window.resolutionY;
    r.rowCache.assign(size_t(kRowCacheRows) * width * 3, 0);
    r.sums.assign(size_t(span) * 3, 0);
    r.lineBlock.assign(size_t(lines) * span * 3, 0);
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
        if (r.outputPlain[c])
            TakeChannel(row + c, width, out);
        else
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
    if (r.planar) {
        for (int k = 0; k < 3; ++k) {
            const int c = channel[k];
            const uint8_t* row = rows[k];
            const uint8_t* lut = r.outputLut[c];
            uint8_t* plane = out + size_t(c) * width;
            for (uint32_t x = 0; x < width; ++x)
                plane[x] = lut[row[x * 3 + c]];
        }
        return;
    }
    // Interleaved in one pass: each channel from the row that saw it (the
    // channels are a permutation of the three rows).
    const uint8_t* from[3];
    for (int k = 0; k < 3; ++k)
        from[channel[k]] = rows[k];
    const uint8_t* red = from[0];
    const uint8_t* green = from[1] + 1;
    const uint8_t* blue = from[2] + 2;
    const uint8_t* lutRed = r.outputLut[0];
    const uint8_t* lutGreen = r.outputLut[1];
    const uint8_t* lutBlue = r.outputLut[2];
    for (size_t i = 0; i < size_t(width) * 3; i += 3) {
        out[i] = lutRed[red[i]];
        out[i + 1] = lutGreen[green[i]];
        out[i + 2] = lutBlue[blue[i]];
    }
}
