// The shading's table lookups with AVX-512 BW and VBMI: a 256-entry byte
// table is four registers, looked up as two two-register 128-entry lookups
// (vpermi2b) blended on the sample's bit 7; the 24-bit ring's channels are
// written with byte-masked stores. Built only where the processor can be
// asked at run time; chosen through ShadeKernelsFor.
#include "shading.h"

#ifdef QV70_SHADE_AVX512

#include <immintrin.h>

#define QV70_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

// Bit p set where sample p of a 64-byte vector whose first sample is of
// channel phase belongs to channel k.
constexpr uint64_t ChannelMask(uint32_t phase, uint32_t k) {
    uint64_t m = 0;
    for (uint32_t p = 0; p < 64; ++p)
        if ((phase + p) % 3 == k) m |= uint64_t{1} << p;
    return m;
}

constexpr uint64_t kChannelMask[3][3] = {
    {ChannelMask(0, 0), ChannelMask(0, 1), ChannelMask(0, 2)},
    {ChannelMask(1, 0), ChannelMask(1, 1), ChannelMask(1, 2)},
    {ChannelMask(2, 0), ChannelMask(2, 1), ChannelMask(2, 2)},
};

// Spreading 64 plane samples over 192 ring bytes: byte p of part c takes
// sample (64c + p) / 3.
struct SpreadIndex {
    uint8_t index[3][64];
};
constexpr SpreadIndex MakeSpreadIndex() {
    SpreadIndex s{};
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t p = 0; p < 64; ++p)
            s.index[c][p] = static_cast<uint8_t>((64 * c + p) / 3);
    return s;
}
constexpr SpreadIndex kSpread = MakeSpreadIndex();

inline uint64_t FirstBits(size_t n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

struct Table {
    __m512i q0, q1, q2, q3;
};

QV70_AVX512_VBMI inline Table LoadTable(const uint8_t* t) {
    return {_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128),
            _mm512_loadu_si512(t + 192)};
}

QV70_AVX512_VBMI inline __m512i Lookup(const Table& t, __m512i v) {
    const __m512i low = _mm512_permutex2var_epi8(t.q0, v, t.q1);
    const __m512i high = _mm512_permutex2var_epi8(t.q2, v, t.q3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

QV70_AVX512_VBMI void MapAvx512(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t* table) {
    const Table t = LoadTable(table);
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const __m512i a = _mm512_loadu_si512(src + i);
        const __m512i b = _mm512_loadu_si512(src + i + 64);
        _mm512_storeu_si512(dst + i, Lookup(t, a));
        _mm512_storeu_si512(dst + i + 64, Lookup(t, b));
    }
    for (; i < n; i += 64) {
        const __mmask64 m = FirstBits(n - i);
        _mm512_mask_storeu_epi8(dst + i, m, Lookup(t, _mm512_maskz_loadu_epi8(m, src + i)));
    }
}

// One vector of interleaved samples whose first is of channel phase.
QV70_AVX512_VBMI inline __m512i Lookup3(const Table* t, __m512i v, uint32_t phase) {
    __m512i r = Lookup(t[0], v);
    r = _mm512_mask_blend_epi8(kChannelMask[phase][1], r, Lookup(t[1], v));
    return _mm512_mask_blend_epi8(kChannelMask[phase][2], r, Lookup(t[2], v));
}

QV70_AVX512_VBMI void Map3Avx512(uint8_t* dst, const uint8_t* src, size_t n,
                                 const uint8_t (*tables)[256]) {
    const Table t[3] = {LoadTable(tables[0]), LoadTable(tables[1]), LoadTable(tables[2])};
    size_t i = 0;
    for (; i + 192 <= n; i += 192)
        for (uint32_t c = 0; c < 3; ++c)
            _mm512_storeu_si512(dst + i + 64 * c,
                                Lookup3(t, _mm512_loadu_si512(src + i + 64 * c), c));
    for (uint32_t c = 0; i < n; i += 64, ++c) {
        const __mmask64 m = FirstBits(n - i);
        _mm512_mask_storeu_epi8(dst + i, m, Lookup3(t, _mm512_maskz_loadu_epi8(m, src + i), c));
    }
}

QV70_AVX512_VBMI void MapToRingAvx512(uint8_t* dst, const uint8_t* src, uint32_t step,
                                      uint32_t pixels, const uint8_t* table) {
    if (pixels == 0) return;
    const Table t = LoadTable(table);
    if (step == 3) {
        // Source and ring share the layout: the channel's bytes of each vector
        // are looked up and stored under the channel's mask.
        const size_t span = 3 * static_cast<size_t>(pixels) - 2;
        size_t b = 0;
        for (; b + 192 <= span; b += 192)
            for (uint32_t c = 0; c < 3; ++c)
                _mm512_mask_storeu_epi8(dst + b + 64 * c, kChannelMask[c][0],
                                        Lookup(t, _mm512_loadu_si512(src + b + 64 * c)));
        for (uint32_t c = 0; b < span; b += 64, ++c) {
            const __mmask64 m = kChannelMask[c][0] & FirstBits(span - b);
            _mm512_mask_storeu_epi8(dst + b, m, Lookup(t, _mm512_maskz_loadu_epi8(m, src + b)));
        }
        return;
    }
    if (step != 1) {
        for (uint32_t j = 0, o = 0, i = 0; j < pixels; ++j, o += 3, i += step)
            dst[o] = table[src[i]];
        return;
    }
    const __m512i spread[3] = {_mm512_loadu_si512(kSpread.index[0]),
                               _mm512_loadu_si512(kSpread.index[1]),
                               _mm512_loadu_si512(kSpread.index[2])};
    for (uint32_t j = 0; j < pixels; j += 64, dst += 192) {
        const uint32_t r = pixels - j < 64 ? pixels - j : 64;
        const __m512i v = Lookup(t, _mm512_maskz_loadu_epi8(FirstBits(r), src + j));
        for (uint32_t c = 0; c < 3 && 64 * c < 3 * r; ++c) {
            const __mmask64 m = kChannelMask[c][0] & FirstBits(3 * r - 64 * c);
            _mm512_mask_storeu_epi8(dst + 64 * c, m,
                                    _mm512_maskz_permutexvar_epi8(m, spread[c], v));
        }
    }
}

} // namespace

const ShadeKernels kShadeAvx512Kernels = {MapAvx512, Map3Avx512, MapToRingAvx512};

#endif
