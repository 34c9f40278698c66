// Sensor rows: the raw samples (R, G, B per pixel) of one window row, made
// from the document's 600-dpi lines: each pixel sums its lines and columns,
// every column through its own white response, plus the dark offsets, and
// the total is scaled back to a byte. Rows are kept by absolute row, so the
// colour rows' gap reads each once, and rows of the built-in chart also by
// the lines they see, since most of its lines repeat.
#include <algorithm>
#include <cstring>

#include "vector_clones.h"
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

int32_t ClippedLine(int64_t line) {
    return static_cast<int32_t>(std::clamp<int64_t>(line, -1, INT32_MAX));
}

// total / (pixel columns x lines x 255), at most 255.
inline uint8_t Scaled(uint32_t total, uint32_t multiplier, uint32_t shift) {
    const uint64_t v = (uint64_t(total) * multiplier) >> shift;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Pixels of one column and one line: each value through its column's white
// response, plus the dark offset.
QV70_VECTOR_CLONES
void WeighSamples(const uint8_t* samples, const uint16_t* white, const uint32_t* dark,
                  uint32_t values, uint32_t multiplier, uint32_t shift, uint8_t* row) {
    for (uint32_t k = 0; k < values; ++k)
        row[k] = Scaled(dark[k] + uint32_t(samples[k]) * white[k], multiplier, shift);
}

// The lines' values summed column by column and weighed by the white response.
QV70_VECTOR_CLONES
void SumAndWeigh(const uint8_t* lines, uint32_t count, uint32_t values, const uint16_t* white,
                 uint32_t* sums) {
    for (uint32_t k = 0; k < values; ++k)
        sums[k] = lines[k];
    for (uint32_t j = 1; j < count; ++j) {
        const uint8_t* line = lines + size_t(j) * values;
        for (uint32_t k = 0; k < values; ++k)
            sums[k] += line[k];
    }
    for (uint32_t k = 0; k < values; ++k)
        sums[k] *= white[k];
}

// Pixels of one column over several lines, from their weighed sums.
QV70_VECTOR_CLONES
void FinishColumns(const uint32_t* weighed, const uint32_t* dark, uint32_t values,
                   uint32_t multiplier, uint32_t shift, uint8_t* row) {
    for (uint32_t k = 0; k < values; ++k)
        row[k] = Scaled(dark[k] + weighed[k], multiplier, shift);
}

// Pixels of several columns: the weighed sums of a pixel's columns added.
void FinishPixels(const uint32_t* weighed, const uint32_t* dark, uint32_t width, uint32_t rx,
                  uint32_t multiplier, uint32_t shift, uint8_t* row) {
    const uint32_t* p = weighed;
    for (uint32_t x = 0; x < width; ++x, dark += 3, row += 3) {
        uint32_t t0 = dark[0], t1 = dark[1], t2 = dark[2];
        for (uint32_t i = 0; i < rx; ++i, p += 3) {
            t0 += p[0];
            t1 += p[1];
            t2 += p[2];
        }
        row[0] = Scaled(t0, multiplier, shift);
        row[1] = Scaled(t1, multiplier, shift);
        row[2] = Scaled(t2, multiplier, shift);
    }
}

// One channel of the row (gray and bi-level images read one), from the
// weighed sums of all three.
void FinishChannel(const uint32_t* weighed, const uint32_t* dark, uint32_t width, uint32_t rx,
                   int channel, uint32_t multiplier, uint32_t shift, uint8_t* row) {
    const uint32_t* p = weighed + channel;
    dark += channel;
    row += channel;
    for (uint32_t x = 0; x < width; ++x, dark += 3, row += 3) {
        uint32_t t = *dark;
        for (uint32_t i = 0; i < rx; ++i, p += 3)
            t += *p;
        *row = Scaled(t, multiplier, shift);
    }
}

// Renders the document lines under row y and makes the row's samples: all
// three channels, or only channel 0..2.
void MakeSensorRow(VirtualScanner* s, int64_t firstLine, uint32_t count, int channel,
                   uint8_t* row) {
    VirtualRun& r = s->run;
    const VirtualWindow& w = r.window;
    const uint32_t rx = PixelColumns(w);
    const uint32_t span = w.areaWidth * rx;
    const uint32_t values = span * 3;
    const int32_t column0 = static_cast<int32_t>(w.upperLeftX * rx);
    uint8_t* lines = r.lineBlock.data();
    for (uint32_t j = 0; j < count; ++j)
        RenderDocumentLine(s, ClippedLine(firstLine + j), column0, static_cast<int32_t>(span),
                           lines + size_t(j) * values);
    const uint32_t* dark = r.darkPixel.data();
    const uint16_t* white = r.whiteSpan.data();
    if (rx == 1 && count == 1) {
        WeighSamples(lines, white, dark, values, r.scaleMultiplier, r.scaleShift, row);
    } else {
        // All three channels in vector loops, even when one is asked for:
        // cheaper than picking one out of every third value.
        uint32_t* sums = r.sums.data();
        SumAndWeigh(lines, count, values, white, sums);
        if (channel >= 0)
            FinishChannel(sums, dark, w.areaWidth, rx, channel, r.scaleMultiplier, r.scaleShift,
                          row);
        else if (rx == 1)
            FinishColumns(sums, dark, values, r.scaleMultiplier, r.scaleShift, row);
        else
            FinishPixels(sums, dark, w.areaWidth, rx, r.scaleMultiplier, r.scaleShift, row);
    }
}

} // namespace

const uint8_t* SensorRow(VirtualScanner* s, int64_t y, int channel) {
    VirtualRun& r = s->run;
    const VirtualWindow& w = r.window;
    const size_t rowBytes = size_t(w.areaWidth) * 3;
    const int slot = static_cast<int>(((y % kRowCacheRows) + kRowCacheRows) % kRowCacheRows);
    uint8_t* row = r.rowCache.data() + size_t(slot) * rowBytes;
    if (r.rowTag[slot] == y && (r.rowChannel[slot] < 0 || r.rowChannel[slot] == channel))
        return row;

    const uint32_t ry = PixelLines(w);
    const int64_t firstLine = w.resolutionY > kOpticalDpi ? FloorHalf(y) : y * ry;
    if (s->document.isPng || ry > kMaxPixelLines) {
        r.rowTag[slot] = y;
        r.rowChannel[slot] = static_cast<int8_t>(channel);
        MakeSensorRow(s, firstLine, ry, channel, row);
        return row;
    }
    // The chart: rows that see the same lines are the same row.
    uint32_t keys[kMaxPixelLines];
    uint32_t hash = 0;
    for (uint32_t j = 0; j < ry; ++j) {
        keys[j] = DocumentLineKey(s, ClippedLine(firstLine + j));
        hash = (hash + keys[j]) * 0x9E3779B1u;
    }
    const uint32_t m = hash >> (32 - kSeenRowBits);
    if (r.seenRows.size() != size_t(kSeenRows) * rowBytes) {
        r.seenRows.assign(size_t(kSeenRows) * rowBytes, 0);
        std::fill(r.seenChannels, r.seenChannels + kSeenRows, uint8_t(0));
    }
    uint8_t* seen = r.seenRows.data() + size_t(m) * rowBytes;
    if (memcmp(r.seenKeys[m], keys, ry * sizeof(uint32_t)) != 0) {
        memcpy(r.seenKeys[m], keys, ry * sizeof(uint32_t));
        r.seenChannels[m] = 0;
    }
    const uint8_t wanted = channel < 0 ? 7 : static_cast<uint8_t>(1 << channel);
    if ((r.seenChannels[m] & wanted) != wanted) {
        MakeSensorRow(s, firstLine, ry, channel, seen);
        r.seenChannels[m] |= wanted;
    }
    // One channel is read at once (gray and bi-level lines): the kept row
    // itself. Colour lines hold three rows at a time: a copy by row.
    if (channel >= 0) return seen;
    r.rowTag[slot] = y;
    r.rowChannel[slot] = static_cast<int8_t>(channel);
    memcpy(row, seen, rowBytes);
    return row;
}

void ForgetSeenRows(VirtualRun* r) {
    for (int64_t& tag : r->rowTag)
        tag = INT64_MIN;
    std::fill(r->seenChannels, r->seenChannels + kSeenRows, uint8_t(0));
}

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
    // Rounded division by d = rx x ry x 255: the dark sums carry d / 2, and
    // total / d is (total x m) >> shift with m = ceil(2^shift / d). With shift
    // = 31 + floor(log2 d), m < 2^32 and m x d - 2^shift < d, which keeps the
    // quotient exact for every total below 2^30; totals stay below 2^25
    // (12 x 12 samples of 255 x 255 plus as many dark offsets).
    const uint32_t divisor = rx * ry * 255;
    for (uint32_t& d : r.darkPixel)
        d += divisor / 2;
    uint32_t log2 = 0;
    while ((divisor >> (log2 + 1)) != 0)
        ++log2;
    r.scaleShift = 31 + log2;
    r.scaleMultiplier =
        static_cast<uint32_t>(((uint64_t(1) << r.scaleShift) + divisor - 1) / divisor);
    ForgetSeenRows(&r);
}
