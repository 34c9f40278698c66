// The portable table lookups of the shading, and the choice of the copies
// the processor runs.
#include "shade_kernels.h"

#ifdef QV70_SHADE_NEON
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

// Shades samples by table lookup, one byte at a time, and selects which set of lookups to run.
// ShadeKernelsFor tests one level against the build and the processor; ChosenShadeKernels tries
// the levels through it and keeps the result for later calls.
void MapBaseline(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t* table) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = table[src[i]];
}

void Map3Baseline(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t (*tables)[256]) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        dst[i] = tables[0][src[i]];
        dst[i + 1] = tables[1][src[i + 1]];
        dst[i + 2] = tables[2][src[i + 2]];
    }
    // The index is a multiple of 3 here, so the tables restart at 0: with n = 7, the last sample,
    // 6, uses tables[0].
    for (uint32_t k = 0; i < n; ++i, ++k)
        dst[i] = tables[k][src[i]];
}

void MapToRingBaseline(uint8_t* dst, const uint8_t* src, uint32_t step, uint32_t pixels,
                       const uint8_t* table) {
    for (uint32_t j = 0, o = 0, i = 0; j < pixels; ++j, o += 3, i += step)
        dst[o] = table[src[i]];
}

const ShadeKernels kBaseline = {MapBaseline, Map3Baseline, MapToRingBaseline};

} // namespace

const ShadeKernels* ShadeKernelsFor(int level) {
    if (level == kShadeBaseline) return &kBaseline;
#ifdef QV70_SHADE_AVX512
    if (level == kShadeAvx512Vbmi && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return &kShadeAvx512Kernels;
#endif
#ifdef QV70_SHADE_NEON
    if (level == kShadeNeon && (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0) return &kShadeNeonKernels;
#endif
    // Also the answer for a level outside the enum.
    return nullptr;
}

const ShadeKernels* ChosenShadeKernels() {
    static const ShadeKernels* const chosen = [] {
        // Runs from the highest level down and leaves out the baseline, which is the fallback, so
        // the result is never null.
        for (int level = kShadeLevels - 1; level > kShadeBaseline; --level)
            if (const ShadeKernels* k = ShadeKernelsFor(level)) return k;
        return &kBaseline;
    }();
    return chosen;
}
