// The shading's table lookups with Advanced SIMD on 64-bit Arm: a 256-entry
// byte table is sixteen registers, looked up as four 64-byte lookups (TBL,
// then TBX on the index less 64, 128 and 192, each keeping the bytes it
// does not hold). Interleaved colour is split into its channels by the
// three-way loads and stores; into the 24-bit ring each sample is stored
// alone, so the other channels' bytes are left as they are. Chosen through
// ShadeKernelsFor.
#include "shading.h"

#ifdef QV70_SHADE_NEON

#include <arm_neon.h>

namespace {

struct Table {
    uint8x16x4_t part[4];
};

inline Table LoadTable(const uint8_t* t) {
    return {{vld1q_u8_x4(t), vld1q_u8_x4(t + 64), vld1q_u8_x4(t + 128), vld1q_u8_x4(t + 192)}};
}

inline uint8x16_t Lookup(const Table& t, uint8x16_t v) {
    const uint8x16_t step = vdupq_n_u8(64);
    uint8x16_t r = vqtbl4q_u8(t.part[0], v);
    v = vsubq_u8(v, step);
    r = vqtbx4q_u8(r, t.part[1], v);
    v = vsubq_u8(v, step);
    r = vqtbx4q_u8(r, t.part[2], v);
    v = vsubq_u8(v, step);
    return vqtbx4q_u8(r, t.part[3], v);
}

void MapNeon(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap& map) {
    const uint8_t* table = map.table;
    const Table t = LoadTable(table);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint8x16_t a = vld1q_u8(src + i);
        const uint8x16_t b = vld1q_u8(src + i + 16);
        vst1q_u8(dst + i, Lookup(t, a));
        vst1q_u8(dst + i + 16, Lookup(t, b));
    }
    for (; i < n; ++i)
        dst[i] = table[src[i]];
}

void Map3Neon(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap* maps) {
    const Table t[3] = {LoadTable(maps[0].table), LoadTable(maps[1].table),
                        LoadTable(maps[2].table)};
    size_t i = 0;
    for (; i + 48 <= n; i += 48) {
        uint8x16x3_t v = vld3q_u8(src + i);
        for (uint32_t c = 0; c < 3; ++c)
            v.val[c] = Lookup(t[c], v.val[c]);
        vst3q_u8(dst + i, v);
    }
    // i is a multiple of 3: the channel of sample i is i % 3 from here too.
    for (uint32_t k = 0; i < n; ++i, k = k == 2 ? 0 : k + 1)
        dst[i] = maps[k].table[src[i]];
}

// Each of the 16 looked-up samples is stored alone, in the ring's byte of its
// pixel.
template <int kLane> inline void StoreLanes(uint8_t* dst, uint8x16_t v) {
    vst1q_lane_u8(dst + 3 * kLane, v, kLane);
    if constexpr (kLane < 15) StoreLanes<kLane + 1>(dst, v);
}

void MapToRingNeon(uint8_t* dst, const uint8_t* src, uint32_t step, uint32_t pixels,
                   const ShadeMap& map) {
    const uint8_t* table = map.table;
    uint32_t j = 0;
    if (step == 1 || step == 3) {
        const Table t = LoadTable(table);
        if (step == 1) {
            for (; j + 16 <= pixels; j += 16)
                StoreLanes<0>(dst + 3 * j, Lookup(t, vld1q_u8(src + j)));
        } else {
            // The three-way load reads two bytes past the 16th sample: the
            // pixel after it must be there.
            for (; j + 16 < pixels; j += 16)
                StoreLanes<0>(dst + 3 * j, Lookup(t, vld3q_u8(src + 3 * j).val[0]));
        }
    }
    for (; j < pixels; ++j)
        dst[3 * j] = table[src[j * step]];
}

void MapToRingsNeon(uint8_t* const* rows, const uint8_t* src, uint32_t pixels,
                    const ShadeMap* maps) {
    for (uint32_t k = 0; k < 3; ++k)
        if (rows[k] != nullptr) MapToRingNeon(rows[k] + k, src + k, 3, pixels, maps[k]);
}

} // namespace

const ShadeKernels kShadeNeonKernels = {MapNeon, Map3Neon, MapToRingNeon, MapToRingsNeon};

#endif
