// The reference for the resampler's line and blend functions: a copy of
// them as they were before reductions went by spans and reciprocals and
// enlargement by integers, one division per output pixel or run and binary32
// steps throughout. The tests hold today's functions to these bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "scaler.h"

namespace reference {

// Pixels are packed from the high bit down: index 10 lies in byte 1 and is shifted right by 5, so
// it reads mask 0x20.
inline uint32_t SourceBit(const uint8_t* src, uint32_t index) {
    return (src[index >> 3] >> (7 - (index & 7))) & 1u;
}

// Repeats one pixel until out reaches end, and writes nothing when the runs already filled the
// line. The gap must be a whole number of pixels, or the last copy would pass end.
inline void FillTail(uint8_t* out, uint8_t* end, const uint8_t* lastPixel, uint32_t pixelBytes) {
    while (out < end) {
        std::memcpy(out, lastPixel, pixelBytes);
        out += pixelBytes;
    }
}

// One-bit pixels are picked, not averaged: a pixel whose flag is zero leaves no trace in the
// output.
inline void ReferenceShrinkLine1(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint8_t* keepFlags = scaler->keepFlags;
    const uint32_t srcPixels = scaler->srcPixels;
    uint32_t acc = 0;
    uint32_t bitsHeld = 0;
    for (uint32_t i = 0; i < srcPixels; ++i) {
        if (!keepFlags[i]) continue;
        // Shifting left before adding puts the earliest kept pixel of each group of eight in the
        // high bit, the order SourceBit reads.
        acc = (acc << 1) | SourceBit(src, i);
        if (++bitsHeld == 8) {
            *dst++ = static_cast<uint8_t>(acc);
            acc = 0;
            bitsHeld = 0;
        }
    }
    // Moves a partial last byte up to the high bits: kept pixels 1, 0, 1 give acc 5, shifted by 5
    // to 0xA0. Without the test, a kept count divisible by 8 would write one byte too many.
    if (bitsHeld != 0) *dst = static_cast<uint8_t>(acc << (8 - bitsHeld));
}

// Copies pixel 0 alone, without looking at its flag, then writes the truncated mean of each run
// that ends at a kept pixel. Pixels 10, 20, 31 with only the last flagged give 10 and 51 / 2 = 25.
// Pixels after the last flag are summed but not written. The line must hold at least one pixel.
inline void ReferenceShrinkLine8(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint8_t* keepFlags = scaler->keepFlags;
    const uint32_t srcPixels = scaler->srcPixels;
    *dst++ = src[0];
    uint32_t sum = 0;
    uint32_t count = 0;
    for (uint32_t i = 1; i < srcPixels; ++i) {
        sum += src[i];
        ++count;
        // The kept pixel belongs to the run it closes, so count is at least 1 at the division.
        if (keepFlags[i]) {
            *dst++ = static_cast<uint8_t>(sum / count);
            sum = 0;
            count = 0;
        }
    }
}

// Uses the same runs as the 8-bit version, with one sum per interleaved channel and a shared
// count. A run of 65535 pixels sums to at most 16711425, well within 32 bits.
inline void ReferenceShrinkLine24(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint8_t* keepFlags = scaler->keepFlags;
    const uint32_t srcPixels = scaler->srcPixels;
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst += 3;
    uint32_t sum0 = 0, sum1 = 0, sum2 = 0;
    uint32_t count = 0;
    for (uint32_t i = 1; i < srcPixels; ++i) {
        const uint8_t* pixel = src + 3 * i;
        sum0 += pixel[0];
        sum1 += pixel[1];
        sum2 += pixel[2];
        ++count;
        if (keepFlags[i]) {
            dst[0] = static_cast<uint8_t>(sum0 / count);
            dst[1] = static_cast<uint8_t>(sum1 / count);
            dst[2] = static_cast<uint8_t>(sum2 / count);
            dst += 3;
            sum0 = sum1 = sum2 = 0;
            count = 0;
        }
    }
}

// Each source pixel starts a run that climbs or falls toward its successor but stops one step
// short, since the successor opens the next run. From 10 toward 20 in a run of 4 the step is 2.5,
// and the bytes are 10, 12, 15, 17.
inline void ReferenceEnlargeLine8(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint16_t* runLengths = scaler->runLengths;
    const uint32_t srcPixels = scaler->srcPixels;
    uint8_t* out = dst;
    for (uint32_t j = 0; j < srcPixels; ++j) {
        const uint32_t run = runLengths[j];
        // A pixel with no run writes nothing, yet it can still be the target of the run before it,
        // because the target is the next source pixel whatever its run length.
        if (run == 0) continue;
        const uint8_t from = src[j];
        if (run == 1) {
            *out++ = from;
            continue;
        }
        // The last pixel has no successor: its run stays flat.
        const uint8_t to = j + 1 < srcPixels ? src[j + 1] : from;
        float value = from;
        // The division is done in double and rounded to binary32 once. A darker successor gives a
        // negative step.
        const float increment = static_cast<float>((static_cast<double>(to) - from) / run);
        for (uint32_t r = 0; r < run; ++r) {
            *out++ = static_cast<uint8_t>(static_cast<int32_t>(value));
            // The rounding error of each addition carries into the next step, and truncation can
            // turn it into a different byte. Computing from + r * increment instead could
            // therefore change the reference output.
            value = value + increment;
        }
    }
    // If the runs add up to fewer than dstPixels, the last source pixel fills the rest.
    FillTail(out, dst + scaler->dstPixels, src + srcPixels - 1, 1);
}

// Interpolates as the 8-bit version does, with a separate value and step for each channel, all
// over the same run length.
inline void ReferenceEnlargeLine24(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint16_t* runLengths = scaler->runLengths;
    const uint32_t srcPixels = scaler->srcPixels;
    uint8_t* out = dst;
    for (uint32_t j = 0; j < srcPixels; ++j) {
        const uint32_t run = runLengths[j];
        if (run == 0) continue;
        const uint8_t* from = src + 3 * j;
        if (run == 1) {
            out[0] = from[0];
            out[1] = from[1];
            out[2] = from[2];
            out += 3;
            continue;
        }
        // For the last pixel the target is the pixel itself, which makes all three steps zero and
        // avoids reading past the source line.
        const uint8_t* to = j + 1 < srcPixels ? from + 3 : from;
        float value0 = from[0], value1 = from[1], value2 = from[2];
        const float increment0 = static_cast<float>((static_cast<double>(to[0]) - from[0]) / run);
        const float increment1 = static_cast<float>((static_cast<double>(to[1]) - from[1]) / run);
        const float increment2 = static_cast<float>((static_cast<double>(to[2]) - from[2]) / run);
        for (uint32_t r = 0; r < run; ++r) {
            out[0] = static_cast<uint8_t>(static_cast<int32_t>(value0));
            out[1] = static_cast<uint8_t>(static_cast<int32_t>(value1));
            out[2] = static_cast<uint8_t>(static_cast<int32_t>(value2));
            out += 3;
            value0 = value0 + increment0;
            value1 = value1 + increment1;
            value2 = value2 + increment2;
        }
    }
    // The end is counted in bytes, three per pixel, so the tail copies whole pixels and keeps the
    // channels in place.
    FillTail(out, dst + 3 * scaler->dstPixels, src + 3 * (srcPixels - 1), 3);
}

// Halves each byte before adding, so two odd values lose one: 7 and 7 give 6, not 7.
inline void ReferenceAverageRows(uint32_t bytes, uint8_t* dst, const uint8_t* prevRow,
                                 const uint8_t* curLine) {
    // Eight bytes at a time: each half is at most 127, so no byte carries
    // into its neighbour.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint32_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t a, b;
        // Copying through memcpy allows rows at any alignment, and byte order does not matter
        // because the result is stored the way the inputs were loaded.
        std::memcpy(&a, prevRow + i, 8);
        std::memcpy(&b, curLine + i, 8);
        // The 64-bit shift drops the low bit of each byte into the top of the byte below it; the
        // mask clears those strays before the addition.
        const uint64_t mean = ((a >> 1) & kLow7) + ((b >> 1) & kLow7);
        std::memcpy(dst + i, &mean, 8);
    }
    // Handles the up to seven bytes left over with the same halving, so the result does not depend
    // on where the blocks end.
    for (; i < bytes; ++i)
        dst[i] = static_cast<uint8_t>((prevRow[i] >> 1) + (curLine[i] >> 1));
}

} // namespace reference
