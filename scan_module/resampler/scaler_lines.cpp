// The resampler's line functions: one source line of srcPixels becomes one
// output line of dstPixels, driven by the horizontal table. They read only
// the pixel bytes of the source line and write only the pixel bytes of the
// output line; its padding keeps what it held.
#include <cstdint>
#include <cstring>

#include "scaler.h"

#if defined(QV70_SCALER_SHUFFLES) && defined(__aarch64__)
#include <arm_neon.h>
#elif defined(QV70_SCALER_SHUFFLES)
#include <tmmintrin.h>
#endif

namespace {

inline uint32_t SourceBit(const uint8_t* src, uint32_t index) {
    return (src[index >> 3] >> (7 - (index & 7))) & 1u;
}

// Output pixels the runs leave unmade (enlargement by two or more) repeat the
// last source pixel, so no output pixel keeps stale content.
void FillTail(uint8_t* out, uint8_t* end, const uint8_t* lastPixel, uint32_t pixelBytes) {
    while (out < end) {
        std::memcpy(out, lastPixel, pixelBytes);
        out += pixelBytes;
    }
}

// The truncated mean of two pixels in the low three bytes of a word: bytewise
// (x & y) + ((x ^ y) >> 1) is that mean and never carries. A run of one
// pixel is its own mean.
inline uint32_t MeanOfRun24(uint64_t word, uint32_t shift) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t next = word >> shift;
    return static_cast<uint32_t>((word & next) + (((word ^ next) >> 1) & kLow7));
}

constexpr bool kLittleEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    true;
#else
    false;
#endif

} // namespace

uint32_t CopyLineBytes(const ScalerState* scaler) {
    uint32_t bytes = ScalerPixelBytes(scaler->srcPixels, scaler->bitsPerPixel);
    if (bytes > scaler->srcLineBytes) bytes = scaler->srcLineBytes;
    if (bytes > scaler->dstLineBytes) bytes = scaler->dstLineBytes;
    return bytes;
}

void CopyLine(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint32_t pixelBytes = ScalerPixelBytes(scaler->srcPixels, scaler->bitsPerPixel);
    const uint32_t bytes = CopyLineBytes(scaler);
    std::memcpy(dst, src, bytes);
    // The device's bits after the last pixel are not image; they come out 0
    // as from the other 1-bit functions.
    const uint32_t usedBits = scaler->srcPixels & 7;
    if (scaler->bitsPerPixel == 1 && usedBits != 0 && bytes == pixelBytes)
        dst[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - usedBits));
}

void ShrinkLine1(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint16_t* runs = scaler->shrinkRuns;
    const uint32_t runCount = scaler->shrinkRunCount;
    // Pixel 0, then the last pixel of each run: selection, nothing combined.
    uint32_t position = 0;
    uint32_t acc = SourceBit(src, 0);
    uint32_t bitsHeld = 1;
    for (uint32_t k = 0; k < runCount; ++k) {
        position += runs[k];
        acc = (acc << 1) | SourceBit(src, position);
        if (++bitsHeld == 8) {
            *dst++ = static_cast<uint8_t>(acc);
            acc = 0;
            bitsHeld = 0;
        }
    }
    if (bitsHeld != 0) *dst = static_cast<uint8_t>(acc << (8 - bitsHeld));
}

namespace {

// The sum of count bytes stride apart, divided by count, truncated.
inline uint8_t MeanOfRun(const uint8_t* run, uint32_t count, uint32_t stride) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count * stride; i += stride)
        sum += run[i];
    // Runs past the reciprocals' range are rare and long: one division each.
    return static_cast<uint8_t>(count <= kMaxReciprocalCount ? DivideByCount(sum, count)
                                                             : sum / count);
}

} // namespace

#ifdef QV70_SCALER_SHUFFLES
namespace {

// The groups of an 8- or 24-bit reduction: 16 bytes read, the first and the last
// pixel of each run shuffled into place, their truncated mean written as 16
// bytes, of which the next group or the scalar loop overwrites those past
// the group's pixels. Past the pixels the indices are 0x80, which both
// instruction sets' lookups make 0.
#ifdef __aarch64__
// Table lookups (TBL) and the halving add, which truncates.
template <uint32_t kPixelBytes>
void MeanGroups(const LineGroup* group, uint32_t groups, const uint8_t*& in, uint8_t*& out) {
    for (const LineGroup* const end = group + groups; group != end; ++group) {
        if (group->longRun != 0) {
            for (uint32_t c = 0; c < kPixelBytes; ++c)
                out[c] = MeanOfRun(in + c, group->longRun, kPixelBytes);
            in += group->srcBytes;
            out += kPixelBytes;
            continue;
        }
        const uint8x16_t source = vld1q_u8(in);
        const uint8x16_t first = vqtbl1q_u8(source, vld1q_u8(group->first));
        const uint8x16_t last = vqtbl1q_u8(source, vld1q_u8(group->last));
        vst1q_u8(out, vhaddq_u8(first, last));
        in += group->srcBytes;
        out += group->dstBytes;
    }
}
#else
// Byte shuffles; the truncated mean is the rounded-up mean less the low bit
// of the difference.
template <uint32_t kPixelBytes>
__attribute__((target("ssse3"))) void MeanGroups(const LineGroup* group, uint32_t groups,
                                                 const uint8_t*& in, uint8_t*& out) {
    const __m128i one = _mm_set1_epi8(1);
    for (const LineGroup* const end = group + groups; group != end; ++group) {
        if (group->longRun != 0) {
            for (uint32_t c = 0; c < kPixelBytes; ++c)
                out[c] = MeanOfRun(in + c, group->longRun, kPixelBytes);
            in += group->srcBytes;
            out += kPixelBytes;
            continue;
        }
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i first = _mm_shuffle_epi8(
            source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(group->first)));
        const __m128i last = _mm_shuffle_epi8(
            source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(group->last)));
        const __m128i mean =
            _mm_sub_epi8(_mm_avg_epu8(first, last), _mm_and_si128(_mm_xor_si128(first, last), one));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), mean);
        in += group->srcBytes;
        out += group->dstBytes;
    }
}
#endif

} // namespace
#endif

// Output pixel 0 is source pixel 0; every later one is the average of its run
// of source pixels, truncated.
void ShrinkLine8(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint16_t* runs = scaler->shrinkRuns;
    const uint32_t runCount = scaler->shrinkRunCount;
    dst[0] = src[0];
    const uint8_t* in = src + 1;
    uint8_t* out = dst + 1;
    uint32_t k = 0;
#ifdef QV70_SCALER_SHUFFLES
    if (scaler->lineGroupCount != 0) {
        MeanGroups<1>(scaler->lineGroups, scaler->lineGroupCount, in, out);
        k = scaler->lineGroupRuns;
    }
#endif
    for (; k < runCount; ++k) {
        const uint32_t count = runs[k];
        if (count <= 2)
            *out++ = static_cast<uint8_t>((in[0] + in[count - 1]) >> 1);
        else
            *out++ = MeanOfRun(in, count, 1);
        in += count;
    }
}

void ShrinkLine24(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint16_t* runs = scaler->shrinkRuns;
    const uint32_t runCount = scaler->shrinkRunCount;
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    const uint8_t* in = src + 3;
    uint8_t* out = dst + 3;
    uint32_t k = 0;
#ifdef QV70_SCALER_SHUFFLES
    if (scaler->lineGroupCount != 0) {
        MeanGroups<3>(scaler->lineGroups, scaler->lineGroupCount, in, out);
        k = scaler->lineGroupRuns;
    }
#endif
    // A run of one or two pixels is read as one 8-byte word and written as a
    // 4-byte word while both stay inside the lines (the byte written past the
    // pixel belongs to the next one); the last few are made byte by byte.
    if (kLittleEndian) {
        const size_t srcEnd = 3 * static_cast<size_t>(scaler->srcPixels);
        const size_t dstEnd = 3 * static_cast<size_t>(scaler->dstPixels);
        for (; k < runCount && static_cast<size_t>(in - src) + 8 <= srcEnd &&
               static_cast<size_t>(out - dst) + 4 <= dstEnd;
             ++k) {
            const uint32_t count = runs[k];
            if (count <= 2) {
                uint64_t word;
                std::memcpy(&word, in, 8);
                const uint32_t mean = MeanOfRun24(word, 24 * (count - 1));
                std::memcpy(out, &mean, 4);
            } else {
                for (uint32_t c = 0; c < 3; ++c)
                    out[c] = MeanOfRun(in + c, count, 3);
            }
            in += 3 * count;
            out += 3;
        }
    }
    for (; k < runCount; ++k) {
        const uint32_t count = runs[k];
        for (uint32_t c = 0; c < 3; ++c)
            out[c] = MeanOfRun(in + c, count, 3);
        in += 3 * count;
        out += 3;
    }
}

void EnlargeLine1(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint16_t* advanceFlags = scaler->advanceFlags;
    const uint32_t dstPixels = scaler->dstPixels;
    uint32_t position = 0;
    uint32_t acc = 0;
    uint32_t bitsHeld = 0;
    for (uint32_t k = 0; k < dstPixels; ++k) {
        position += advanceFlags[k];
        acc = (acc << 1) | SourceBit(src, position);
        if (++bitsHeld == 8) {
            *dst++ = static_cast<uint8_t>(acc);
            acc = 0;
            bitsHeld = 0;
        }
    }
    if (bitsHeld != 0) *dst = static_cast<uint8_t>(acc << (8 - bitsHeld));
}

// Runs whose binary32 interpolation has an exact integer form are made in
// integers (a run of 2 is the pixel and the mean of it and its successor);
// the others step in binary32 as they always did.
namespace {

inline void InterpolateExact(uint8_t* out, uint32_t stride, uint32_t from, uint32_t to,
                             uint32_t run) {
    const uint32_t reciprocal = kReciprocals[run];
    const int32_t delta = static_cast<int32_t>(to) - static_cast<int32_t>(from);
    // from * run + k * delta lies in 0..255 * run at every step k < run.
    uint32_t sum = from * run;
    for (uint32_t k = 0; k < run; ++k) {
        *out = static_cast<uint8_t>((sum * reciprocal) >> kReciprocalShift);
        out += stride;
        sum = static_cast<uint32_t>(static_cast<int32_t>(sum) + delta);
    }
}

inline void InterpolateSingle(uint8_t* out, uint32_t stride, uint8_t from, uint8_t to,
                              uint32_t run) {
    float value = from;
    const float increment = static_cast<float>((static_cast<double>(to) - from) / run);
    for (uint32_t r = 0; r < run; ++r) {
        *out = static_cast<uint8_t>(static_cast<int32_t>(value));
        out += stride;
        value = value + increment;
    }
}

} // namespace

void EnlargeLine8(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint16_t* runLengths = scaler->runLengths;
    const uint32_t srcPixels = scaler->srcPixels;
    uint8_t* out = dst;
    uint32_t j = 0;
#ifdef QV70_SCALER_SHUFFLES
    if (scaler->lineGroupCount != 0) {
        const uint8_t* in = src;
        MeanGroups<1>(scaler->lineGroups, scaler->lineGroupCount, in, out);
        j = scaler->lineGroupRuns;
    }
#endif
    for (; j < srcPixels; ++j) {
        const uint32_t run = runLengths[j];
        const uint8_t from = src[j];
        if (run <= 2) {
            if (run == 0) continue;
            out[0] = from;
            if (run == 2) {
                const uint8_t to = j + 1 < srcPixels ? src[j + 1] : from;
                out[1] = static_cast<uint8_t>((from + to) >> 1);
            }
            out += run;
            continue;
        }
        // The last pixel has no successor: its run stays flat.
        const uint8_t to = j + 1 < srcPixels ? src[j + 1] : from;
        if (RunIsExact(run))
            InterpolateExact(out, 1, from, to, run);
        else
            InterpolateSingle(out, 1, from, to, run);
        out += run;
    }
    FillTail(out, dst + scaler->dstPixels, src + srcPixels - 1, 1);
}

void EnlargeLine24(ScalerState* scaler, uint8_t* dst, const uint8_t* src) {
    const uint16_t* runLengths = scaler->runLengths;
    const uint32_t srcPixels = scaler->srcPixels;
    uint8_t* out = dst;
    uint32_t j = 0;
#ifdef QV70_SCALER_SHUFFLES
    if (scaler->lineGroupCount != 0) {
        const uint8_t* in = src;
        MeanGroups<3>(scaler->lineGroups, scaler->lineGroupCount, in, out);
        j = scaler->lineGroupRuns;
    }
#endif
    for (; j < srcPixels; ++j) {
        const uint32_t run = runLengths[j];
        const uint8_t* from = src + 3 * j;
        if (run <= 2) {
            if (run == 0) continue;
            out[0] = from[0];
            out[1] = from[1];
            out[2] = from[2];
            if (run == 2) {
                const uint8_t* to = j + 1 < srcPixels ? from + 3 : from;
                out[3] = static_cast<uint8_t>((from[0] + to[0]) >> 1);
                out[4] = static_cast<uint8_t>((from[1] + to[1]) >> 1);
                out[5] = static_cast<uint8_t>((from[2] + to[2]) >> 1);
            }
            out += 3 * run;
            continue;
        }
        const uint8_t* to = j + 1 < srcPixels ? from + 3 : from;
        if (RunIsExact(run)) {
            for (uint32_t c = 0; c < 3; ++c)
                InterpolateExact(out + c, 3, from[c], to[c], run);
        } else {
            for (uint32_t c = 0; c < 3; ++c)
                InterpolateSingle(out + c, 3, from[c], to[c], run);
        }
        out += 3 * run;
    }
    FillTail(out, dst + 3 * scaler->dstPixels, src + 3 * (srcPixels - 1), 3);
}
