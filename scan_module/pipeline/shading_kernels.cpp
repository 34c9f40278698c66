// The portable table lookups of the shading, and the choice of the copies
// the processor runs.
#include <cstdlib>
#include <cstring>

#include "shading.h"

#ifdef QV70_SHADE_NEON
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

// Reads only the table, never the arithmetic fields, so it works for maps whose arithmetic flag is
// clear. Each byte is read before its own slot is written, which is what lets dst be src.
void MapBaseline(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap& map) {
    const uint8_t* table = map.table;
    for (size_t i = 0; i < n; ++i)
        dst[i] = table[src[i]];
}

void Map3Baseline(uint8_t* dst, const uint8_t* src, size_t n, const ShadeMap* maps) {
    const uint8_t* t0 = maps[0].table;
    const uint8_t* t1 = maps[1].table;
    const uint8_t* t2 = maps[2].table;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        dst[i] = t0[src[i]];
        dst[i + 1] = t1[src[i + 1]];
        dst[i + 2] = t2[src[i + 2]];
    }
    // One or two samples remain when n is not a multiple of 3. i stopped on a multiple of 3, so k
    // restarts at channel 0: with n = 8, samples 6 and 7 take maps 0 and 1.
    for (uint32_t k = 0; i < n; ++i, ++k)
        dst[i] = maps[k].table[src[i]];
}

void MapToRingBaseline(uint8_t* dst, const uint8_t* src, uint32_t step, uint32_t pixels,
                       const ShadeMap& map) {
    // An identity table returns its index, so plain copying gives the same bytes without the
    // lookup.
    if (map.identity != 0) {
        for (uint32_t j = 0, o = 0, i = 0; j < pixels; ++j, o += 3, i += step)
            dst[o] = src[i];
        return;
    }
    const uint8_t* table = map.table;
    for (uint32_t j = 0, o = 0, i = 0; j < pixels; ++j, o += 3, i += step)
        dst[o] = table[src[i]];
}

void MapToRingsBaseline(uint8_t* const* rows, const uint8_t* src, uint32_t pixels,
                        const ShadeMap* maps) {
    // Rows come in as row starts, so k is added to both sides here; MapToRingBaseline expects dst
    // already on the channel's byte.
    for (uint32_t k = 0; k < 3; ++k)
        if (rows[k] != nullptr) MapToRingBaseline(rows[k] + k, src + k, 3, pixels, maps[k]);
}

const ShadeKernels kBaseline = {MapBaseline, Map3Baseline, MapToRingBaseline, MapToRingsBaseline};

// The level QV70_SHADE_VECTORS allows, or the widest there is.
int LevelCap() {
    const char* cap = std::getenv("QV70_SHADE_VECTORS");
    if (cap == nullptr || *cap == '\0') return kShadeLevels - 1;
    // The index found is returned as the level, so the names must stay in the order of
    // ShadeKernelLevel.
    static const char* const kNames[kShadeLevels] = {"portable", "sse4.1", "avx2", "avx512vbmi",
                                                     "neon"};
    for (int level = 0; level < kShadeLevels; ++level)
        if (std::strcmp(cap, kNames[level]) == 0) return level;
    // An unrecognised name sets no cap.
    return kShadeLevels - 1;
}

// The widest level the processor runs, asked once.
int WidestLevel() {
    static const int widest = [] {
        // Levels of the other processor family yield null and are passed over on the way down.
        for (int level = kShadeLevels - 1; level > kShadeBaseline; --level)
            if (ShadeKernelsFor(level) != nullptr) return level;
        return static_cast<int>(kShadeBaseline);
    }();
    return widest;
}

} // namespace

const ShadeKernels* ShadeKernelsFor(int level) {
    if (level == kShadeBaseline) return &kBaseline;
#ifdef QV70_SHADE_X86
    if (level == kShadeSse41 && __builtin_cpu_supports("sse4.1")) return &kShadeSse41Kernels;
    if (level == kShadeAvx2 && __builtin_cpu_supports("avx2")) return &kShadeAvx2Kernels;
#endif
#ifdef QV70_SHADE_AVX512
    if (level == kShadeAvx512Vbmi && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return &kShadeAvx512Kernels;
#endif
#ifdef QV70_SHADE_NEON
    if (level == kShadeNeon && (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0) return &kShadeNeonKernels;
#endif
    return nullptr;
}

const ShadeKernels* ChosenShadeKernels() {
    const int cap = LevelCap();
    // A capped level may itself have no copies, hence the search downwards: on Arm, avx2 starts at
    // 2, finds null at 2 and 1, and ends at the baseline.
    for (int level = WidestLevel() < cap ? WidestLevel() : cap; level > kShadeBaseline; --level)
        if (const ShadeKernels* k = ShadeKernelsFor(level)) return k;
    return &kBaseline;
}
