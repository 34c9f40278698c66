// The resampler's mapping tables. Every decision about which source pixel or
// line feeds which output pixel or row is made here, once per scan, with
// single-precision positions: the step (n - 1) / (m - 1) is formed in double
// and kept in binary32, each advance tests the exact (unrounded) sum and then
// keeps it rounded to binary32, and a wrap drops the integer part.
#include <cstdint>

#include "scaler.h"

namespace {

// Goes through a binary32 store so that the value is rounded to single
// precision even where the compiler would keep it in a wider register.
float ToSingle(double value) {
    volatile float single = static_cast<float>(value);
    return single;
}

float Step(uint32_t n, uint32_t m) {
    return ToSingle(static_cast<double>(n - 1) / static_cast<double>(m - 1));
}

// The sum of two binary32 values of this range is exact in double.
double Advance(float position, float step) {
    return static_cast<double>(position) + static_cast<double>(step);
}

float Wrap(float position) {
    return ToSingle(static_cast<double>(position) - static_cast<uint32_t>(position));
}

// Enlargement flags (advanceFlags, rowAdvance): entry i is 1 where output i
// moves on to the next source pixel or line. Never more than n - 1 advances:
// no step past the last source bit, and the last source line stays
// unconsumed for the blends after the last advance.
template <class Flag> void MarkAdvances(Flag* flags, uint32_t n, uint32_t m) {
    const float step = Step(n, m);
    float position = 0.5f;
    uint32_t advances = 0;
    for (uint32_t i = 1; i < m; ++i) {
        const double sum = Advance(position, step);
        position = ToSingle(sum);
        if (sum >= 1.0) {
            if (advances < n - 1) {
                flags[i] = 1;
                ++advances;
            }
            position = Wrap(position);
        }
    }
}

} // namespace

void BuildKeepFlags(uint8_t* keepFlags, uint32_t n, uint32_t m) {
    keepFlags[0] = 1;
    if (m < 2) return;
    const float step = Step(n, m);
    float position = 0.5f;
    for (uint32_t i = 1; i < m; ++i) {
        const double sum = Advance(position, step);
        uint32_t index = static_cast<uint32_t>(sum);
        position = ToSingle(sum);
        // Over a long line the rounded positions drift by whole pixels, past
        // the end of the line or short of it. Leave room for the pixels still
        // to come and end on the last one, so exactly m pixels are kept.
        const uint32_t limit = n - m + i;
        if (index > limit || i == m - 1) index = limit;
        keepFlags[index] = 1;
    }
}

uint32_t BuildShrinkRuns(uint16_t* shrinkRuns, const uint8_t* keepFlags, uint32_t n) {
    uint32_t entries = 0;
    uint32_t previous = 0;
    for (uint32_t i = 1; i < n; ++i) {
        if (!keepFlags[i]) continue;
        shrinkRuns[entries++] = static_cast<uint16_t>(i - previous);
        previous = i;
    }
    return entries;
}

uint32_t BuildShrinkGroups(LineGroup* groups, const uint16_t* shrinkRuns, uint32_t runCount,
                           uint32_t n, uint32_t m, uint32_t pixelBytes, uint32_t* runsCovered) {
    const uint32_t maxPixels = 16 / pixelBytes; // whole pixels of the 16 bytes written
    const size_t srcBytes = pixelBytes * static_cast<size_t>(n);
    const size_t dstBytes = pixelBytes * static_cast<size_t>(m);
    size_t in = pixelBytes; // pixel 0 is copied alone
    size_t out = pixelBytes;
    uint32_t run = 0;
    uint32_t groupCount = 0;
    while (run < runCount && in + 16 <= srcBytes && out + 16 <= dstBytes) {
        LineGroup& group = groups[groupCount];
        uint32_t taken = 0;
        uint32_t span = 0; // source bytes of the runs taken
        group.longRun = 0;
        if (shrinkRuns[run] > 2) {
            group.longRun = static_cast<uint8_t>(shrinkRuns[run]);
            span = pixelBytes * shrinkRuns[run];
            taken = 1;
        }
        while (group.longRun == 0 && run + taken < runCount && taken < maxPixels &&
               shrinkRuns[run + taken] <= 2 && span + pixelBytes * shrinkRuns[run + taken] <= 16) {
            const uint32_t count = shrinkRuns[run + taken];
            for (uint32_t c = 0; c < pixelBytes; ++c) {
                group.first[pixelBytes * taken + c] = static_cast<uint8_t>(span + c);
                group.last[pixelBytes * taken + c] =
                    static_cast<uint8_t>(span + pixelBytes * (count - 1) + c);
            }
            span += pixelBytes * count;
            ++taken;
        }
        for (uint32_t b = pixelBytes * taken; b < 16; ++b)
            group.first[b] = group.last[b] = 0x80;
        group.srcBytes = static_cast<uint8_t>(span);
        group.dstBytes = static_cast<uint8_t>(pixelBytes * taken);
        in += span;
        out += pixelBytes * taken;
        run += taken;
        ++groupCount;
    }
    *runsCovered = run;
    return groupCount;
}

uint32_t BuildEnlargeGroups(LineGroup* groups, const uint16_t* runLengths, uint32_t n, uint32_t m,
                            uint32_t pixelBytes, uint32_t* runsCovered) {
    const uint32_t maxPixels = 16 / pixelBytes;
    const size_t srcBytes = pixelBytes * static_cast<size_t>(n);
    const size_t dstBytes = pixelBytes * static_cast<size_t>(m);
    size_t in = 0;
    size_t out = 0;
    uint32_t run = 0;
    uint32_t groupCount = 0;
    while (run < n && runLengths[run] >= 1 && runLengths[run] <= 2 && in + 16 <= srcBytes &&
           out + 16 <= dstBytes) {
        LineGroup& group = groups[groupCount];
        group.longRun = 0;
        uint32_t taken = 0;  // runs, one source pixel each
        uint32_t pixels = 0; // output pixels
        // Each run reads its source pixel and the next; the reads stay in
        // the 16 bytes, and the last source pixel is never in a group (its
        // run has no successor).
        while (run + taken + 1 < n && runLengths[run + taken] >= 1 &&
               runLengths[run + taken] <= 2 && pixels + runLengths[run + taken] <= maxPixels &&
               pixelBytes * (taken + 2) <= 16) {
            for (uint32_t r = 0; r < runLengths[run + taken]; ++r) {
                for (uint32_t c = 0; c < pixelBytes; ++c) {
                    group.first[pixelBytes * pixels + c] =
                        static_cast<uint8_t>(pixelBytes * taken + c);
                    group.last[pixelBytes * pixels + c] =
                        static_cast<uint8_t>(pixelBytes * (taken + r) + c);
                }
                ++pixels;
            }
            ++taken;
        }
        if (taken == 0) break;
        for (uint32_t b = pixelBytes * pixels; b < 16; ++b)
            group.first[b] = group.last[b] = 0x80;
        group.srcBytes = static_cast<uint8_t>(pixelBytes * taken);
        group.dstBytes = static_cast<uint8_t>(pixelBytes * pixels);
        in += pixelBytes * taken;
        out += pixelBytes * pixels;
        run += taken;
        ++groupCount;
    }
    *runsCovered = run;
    return groupCount;
}

void BuildAdvanceFlags(uint16_t* advanceFlags, uint32_t n, uint32_t m) {
    MarkAdvances(advanceFlags, n, m);
}

void BuildRunLengths(uint16_t* runLengths, uint32_t n, uint32_t m) {
    const float step = Step(n, m);
    float position = 0.5f;
    uint32_t run = 1;
    uint32_t entries = 0;
    for (uint32_t i = 0; i < m; ++i) {
        const double sum = Advance(position, step);
        position = ToSingle(sum);
        if (sum >= 1.0) {
            runLengths[entries++] = static_cast<uint16_t>(run);
            run = 1;
            position = Wrap(position);
        } else {
            ++run;
        }
    }
    runLengths[entries] = 1; // closing entry
    // The line functions read n runs; they must never make more than m pixels.
    uint32_t made = 0;
    for (uint32_t j = 0; j < n; ++j) {
        if (runLengths[j] > m - made) runLengths[j] = static_cast<uint16_t>(m - made);
        made += runLengths[j];
    }
}

void BuildRowSource(uint32_t* rowSource, uint32_t n, uint32_t m) {
    if (m >= 2) {
        const double step = Step(n, m);
        for (uint32_t i = 0; i < m; ++i)
            rowSource[i] = static_cast<uint32_t>(static_cast<double>(i) * step + 0.5);
    }
    if (rowSource[m - 1] != n - 1) rowSource[m - 1] = n - 1;
}

void BuildRowAdvance(uint8_t* rowAdvance, uint32_t n, uint32_t m) {
    MarkAdvances(rowAdvance, n, m);
    rowAdvance[m] = 0;
}
