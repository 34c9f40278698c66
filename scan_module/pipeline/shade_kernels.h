// The table lookups behind the shading: a portable loop for each, and wider
// copies for processors that have them, chosen once when first asked for.
#pragma once

#include <cstddef>
#include <cstdint>

struct ShadeKernels {
    // dst[i] = table[src[i]] for i < n; dst may be src.
    void (*map)(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t* table);
    // dst[i] = tables[i % 3][src[i]] for i < n (interleaved colour from its
    // first sample); dst may be src.
    void (*map3)(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t (*tables)[256]);
    // One channel into the 24-bit ring: dst[3j] = table[src[j * step]] for
    // j < pixels, step 1 (a plane) or 3 (interleaved). Only those bytes of
    // dst are written.
    void (*mapToRing)(uint8_t* dst, const uint8_t* src, uint32_t step, uint32_t pixels,
                      const uint8_t* table);
};

// The instruction sets there are copies for, of x86 and of 64-bit Arm (a
// processor runs those of its own family only). AVX2 has none: its lookups of
// a 256-entry byte table (sixteen vpshufb, or dword gathers) measure no
// faster than the portable loop.
enum ShadeKernelLevel : int {
    kShadeBaseline = 0,
    kShadeAvx512Vbmi = 1, // AVX-512 BW and VBMI: two-register 128-entry byte lookups
    kShadeNeon = 2,       // Advanced SIMD (64-bit Arm): four-register 64-entry byte lookups
    kShadeLevels = 3,
};

// The copies of level, or null when this build has none or the processor
// cannot run them. The baseline is always there.
const ShadeKernels* ShadeKernelsFor(int level);
// The widest copies the processor runs, chosen on the first call.
const ShadeKernels* ChosenShadeKernels();

#if defined(__GNUC__) && defined(__ELF__) && defined(__x86_64__) && !defined(QV70_NO_VECTOR_CLONES)
#define QV70_SHADE_AVX512 1
extern const ShadeKernels kShadeAvx512Kernels;
#endif

#if defined(__GNUC__) && defined(__aarch64__) && defined(__linux__) &&                             \
    !defined(QV70_NO_VECTOR_CLONES)
#define QV70_SHADE_NEON 1
extern const ShadeKernels kShadeNeonKernels;
#endif
