// An integer model of the resampler's rule, for checking it over many sizes:
// binary32 steps, positions and interpolation computed exactly in fixed
// point, so the expected bytes are the same whatever the processor, the
// compiler's floating-point code or the FPU control word. Written from the
// rule itself, not from the resampler's code: the tables, the line functions
// and the row drivers as the rule states them, with the resampler's own
// choices where the rule leaves one (named where they are made).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace binary32 {

// Values in units of 2^-40. Every binary32 value the rule meets is a multiple
// of it: steps and increments are 0 or at least 1/65535, so their lowest bit
// is at least 2^-39, and positions and interpolated values are sums of those
// rounded to binary32. Magnitudes stay below 2^17.
using Fixed = int64_t;
constexpr int kFractionBits = 40;
constexpr Fixed kOne = Fixed{1} << kFractionBits;

inline int HighestBit(uint64_t value) {
    int bit = -1;
    while (value != 0) {
        value >>= 1;
        ++bit;
    }
    return bit;
}

// Rounds a significand of width+ bits to width bits, to nearest, ties to even:
// the kept significand, *exponent moved by the bits dropped.
inline uint64_t RoundSignificand(uint64_t significand, int width, int* exponent, bool sticky) {
    const int drop = HighestBit(significand) + 1 - width;
    if (drop <= 0) return significand;
    const uint64_t low = significand & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    uint64_t kept = significand >> drop;
    *exponent += drop;
    if (low > half || (low == half && (sticky || (kept & 1) != 0))) ++kept;
    return kept;
}

// An exact value rounded to binary32 (round to nearest, ties to even).
inline Fixed ToSingle(Fixed value) {
    const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
    if (magnitude == 0) return 0;
    int exponent = 0;
    const uint64_t kept = RoundSignificand(magnitude, 24, &exponent, false);
    const Fixed rounded = static_cast<Fixed>(kept << exponent);
    return value < 0 ? -rounded : rounded;
}

// num / den formed in binary64 and then stored in binary32: two roundings,
// to 53 bits and then to 24, as a double division and a float store make.
inline Fixed QuotientToSingle(int64_t num, int64_t den) {
    uint64_t magnitude = static_cast<uint64_t>(num < 0 ? -num : num);
    if (magnitude == 0) return 0;
    const uint64_t divisor = static_cast<uint64_t>(den);
    // Long division until the significand has 53 bits: value = sig * 2^exponent
    // + remainder / divisor * 2^exponent.
    uint64_t sig = magnitude / divisor;
    uint64_t remainder = magnitude % divisor;
    int exponent = 0;
    while (sig < (uint64_t{1} << 52)) {
        remainder <<= 1;
        sig <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            sig |= 1;
        }
        --exponent;
    }
    // Binary64: one more bit decides, the rest is sticky.
    remainder <<= 1;
    const bool roundBit = remainder >= divisor;
    if (roundBit) remainder -= divisor;
    if (roundBit && (remainder != 0 || (sig & 1) != 0)) ++sig;
    // Binary32 from that binary64 value (exact, nothing sticky left over).
    sig = RoundSignificand(sig, 24, &exponent, false);
    const int shift = exponent + kFractionBits;
    if (shift < 0) std::abort(); // below the model's resolution: cannot happen for these counts
    const Fixed result = static_cast<Fixed>(sig << shift);
    return num < 0 ? -result : result;
}

// The integer part, truncated toward zero.
inline int64_t Truncate(Fixed value) {
    return value < 0 ? -((-value) >> kFractionBits) : value >> kFractionBits;
}

// The step (n - 1) / (m - 1) of a direction (m >= 2).
inline Fixed Step(uint32_t n, uint32_t m) {
    return QuotientToSingle(n - 1, m - 1);
}

// Flags of enlargement (advanceFlags, rowAdvance): entry i is 1 when the
// unrounded position reaches 1.0 at advance i, then the position wraps.
// Resampler's choice: never more than n - 1 advances.
inline std::vector<uint8_t> AdvanceFlags(uint32_t n, uint32_t m) {
    std::vector<uint8_t> flags(m + 1, 0);
    if (m < 2) return flags;
    const Fixed step = Step(n, m);
    Fixed position = kOne / 2;
    uint32_t advances = 0;
    for (uint32_t i = 1; i < m; ++i) {
        const Fixed sum = position + step;
        position = ToSingle(sum);
        if (sum >= kOne) {
            if (advances < n - 1) {
                flags[i] = 1;
                ++advances;
            }
            position -= Truncate(position) * kOne;
        }
    }
    return flags;
}

// Kept source pixels of a reduction: pixel 0, then the integer part of each
// unrounded position. Resampler's choice: a position that has drifted too far
// for the pixels still to come is pulled back, and the last kept pixel is
// the last source pixel, so exactly m are kept.
inline std::vector<uint8_t> KeepFlags(uint32_t n, uint32_t m) {
    std::vector<uint8_t> keep(n, 0);
    keep[0] = 1;
    if (m < 2) return keep;
    const Fixed step = Step(n, m);
    Fixed position = kOne / 2;
    for (uint32_t i = 1; i < m; ++i) {
        const Fixed sum = position + step;
        int64_t index = Truncate(sum);
        position = ToSingle(sum);
        const int64_t limit = static_cast<int64_t>(n) - m + i;
        if (index > limit || i == m - 1) index = limit;
        keep[static_cast<size_t>(index)] = 1;
    }
    return keep;
}

// Output pixels made from each source pixel of an 8- or 24-bit enlargement
// (n entries read). Resampler's choice: runs are cut so that together they
// never make more than m pixels.
inline std::vector<uint32_t> RunLengths(uint32_t n, uint32_t m) {
    std::vector<uint32_t> runs;
    const Fixed step = Step(n, m);
    Fixed position = kOne / 2;
    uint32_t run = 1;
    for (uint32_t i = 0; i < m; ++i) {
        const Fixed sum = position + step;
        position = ToSingle(sum);
        if (sum >= kOne) {
            runs.push_back(run);
            run = 1;
            position -= Truncate(position) * kOne;
        } else {
            ++run;
        }
    }
    runs.push_back(1); // the closing entry
    runs.resize(n, 0);
    uint32_t made = 0;
    for (uint32_t& r : runs) {
        if (r > m - made) r = m - made;
        made += r;
    }
    return runs;
}

// Source line of each output row of a vertical reduction: i * step + 0.5
// (exact in binary64), and the last row is the last line.
inline std::vector<uint32_t> RowSource(uint32_t n, uint32_t m) {
    std::vector<uint32_t> rows(m, 0);
    if (m >= 2) {
        const Fixed step = Step(n, m);
        for (uint32_t i = 0; i < m; ++i)
            rows[i] = static_cast<uint32_t>(Truncate(step * i + kOne / 2));
    }
    rows[m - 1] = n - 1;
    return rows;
}

inline uint32_t Bit(const uint8_t* line, uint32_t index) {
    return (line[index >> 3] >> (7 - (index & 7))) & 1u;
}
inline void SetBit(uint8_t* line, uint32_t index, uint32_t bit) {
    if (bit) line[index >> 3] |= static_cast<uint8_t>(0x80u >> (index & 7));
}

// One output line of m pixels (pixel bytes only, unused bits 0) from one
// source line of n pixels, at 1, 8 or 24 bits.
inline std::vector<uint8_t> ScaleLine(const uint8_t* src, uint32_t bits, uint32_t n, uint32_t m) {
    const uint32_t channels = bits == 24 ? 3 : 1;
    std::vector<uint8_t> out(bits == 1 ? (m + 7) / 8 : static_cast<size_t>(m) * channels, 0);
    if (n == m) {
        for (uint32_t i = 0; i < m; ++i) {
            if (bits == 1)
                SetBit(out.data(), i, Bit(src, i));
            else
                for (uint32_t c = 0; c < channels; ++c)
                    out[channels * i + c] = src[channels * i + c];
        }
    } else if (n > m && bits == 1) {
        const std::vector<uint8_t> keep = KeepFlags(n, m);
        uint32_t k = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (keep[i]) SetBit(out.data(), k++, Bit(src, i));
    } else if (n > m) {
        const std::vector<uint8_t> keep = KeepFlags(n, m);
        for (uint32_t c = 0; c < channels; ++c) {
            out[c] = src[c];
            uint32_t sum = 0;
            uint32_t count = 0;
            uint32_t k = 1;
            for (uint32_t i = 1; i < n; ++i) {
                sum += src[channels * i + c];
                ++count;
                if (keep[i]) {
                    out[channels * k++ + c] = static_cast<uint8_t>(sum / count);
                    sum = 0;
                    count = 0;
                }
            }
        }
    } else if (bits == 1) {
        const std::vector<uint8_t> advance = AdvanceFlags(n, m);
        uint32_t position = 0;
        for (uint32_t k = 0; k < m; ++k) {
            position += advance[k];
            SetBit(out.data(), k, Bit(src, position));
        }
    } else {
        const std::vector<uint32_t> runs = RunLengths(n, m);
        uint32_t k = 0;
        for (uint32_t j = 0; j < n; ++j) {
            for (uint32_t c = 0; c < channels; ++c) {
                const int64_t from = src[channels * j + c];
                // Resampler's choice: the last pixel has no successor and
                // its run stays flat.
                const int64_t to = j + 1 < n ? src[channels * (j + 1) + c] : from;
                Fixed value = from * kOne;
                const Fixed increment = runs[j] == 0 ? 0 : QuotientToSingle(to - from, runs[j]);
                for (uint32_t r = 0; r < runs[j]; ++r) {
                    out[channels * (k + r) + c] = static_cast<uint8_t>(Truncate(value));
                    value = ToSingle(value + increment);
                }
            }
            k += runs[j];
        }
        // Resampler's choice: pixels the runs leave unmade repeat the last
        // source pixel.
        for (; k < m; ++k)
            for (uint32_t c = 0; c < channels; ++c)
                out[channels * k + c] = src[channels * (n - 1) + c];
    }
    return out;
}

// The whole image: lines are srcLineBytes apart in src; the result holds the
// rows' pixel bytes back to back.
inline std::vector<std::vector<uint8_t>> ScaleImage(const uint8_t* src, uint32_t srcLineBytes,
                                                    uint32_t bits, uint32_t srcPixels,
                                                    uint32_t srcLines, uint32_t dstPixels,
                                                    uint32_t dstLines) {
    std::vector<std::vector<uint8_t>> scaled(srcLines);
    auto line = [&](uint32_t index) -> const std::vector<uint8_t>& {
        if (scaled[index].empty())
            scaled[index] = ScaleLine(src + static_cast<size_t>(index) * srcLineBytes, bits,
                                      srcPixels, dstPixels);
        return scaled[index];
    };
    std::vector<std::vector<uint8_t>> rows;
    if (srcLines == dstLines) {
        for (uint32_t i = 0; i < dstLines; ++i)
            rows.push_back(line(i));
    } else if (srcLines > dstLines) {
        for (uint32_t source : RowSource(srcLines, dstLines))
            rows.push_back(line(source));
    } else {
        // Rows either show the current line, and the next line becomes
        // current (the first advance loads line 0 again), or blend the row
        // before with the current line: a repeat at 1 bit, else the bytewise
        // sum of halves.
        const std::vector<uint8_t> advance = AdvanceFlags(srcLines, dstLines);
        std::vector<uint8_t> current = line(0);
        std::vector<uint8_t> previous = current;
        uint32_t next = 0;
        for (uint32_t k = 0; k < dstLines; ++k) {
            std::vector<uint8_t> row = current;
            if (advance[k + 1]) {
                current = line(next++);
            } else if (bits == 1) {
                row = previous;
            } else {
                for (size_t b = 0; b < row.size(); ++b)
                    row[b] = static_cast<uint8_t>(previous[b] / 2 + current[b] / 2);
            }
            rows.push_back(row);
            previous = row;
        }
    }
    return rows;
}

} // namespace binary32
