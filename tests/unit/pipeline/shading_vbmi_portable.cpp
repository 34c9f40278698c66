// The AVX-512 VBMI lookups of the shading compiled a second time against a
// portable implementation of their instructions (SIMDe), so that the
// algorithm is compared with the portable loops on every machine, also where
// the processor cannot run the real copy.
#ifdef QV70_SIMDE

#include <cstring>

#include "shading.h"

#include <simde/x86/avx512.h>

#define QV70_VBMI

namespace {

using V512 = simde__m512i;
using M64 = simde__mmask64;

inline V512 Load(const void* p) {
    return simde_mm512_loadu_si512(p);
}
inline void Store(void* p, V512 v) {
    simde_mm512_storeu_si512(p, v);
}
// Byte-masked loads and stores touch only the bytes of the mask, as the
// instructions do: a byte outside the buffer is never read or written.
inline V512 MaskzLoad(M64 m, const void* p) {
    uint8_t bytes[64] = {};
    const auto* from = static_cast<const uint8_t*>(p);
    for (int i = 0; i < 64; ++i)
        if ((m >> i) & 1) bytes[i] = from[i];
    return simde_mm512_loadu_si512(bytes);
}
inline void MaskStore(void* p, M64 m, V512 v) {
    uint8_t bytes[64];
    simde_mm512_storeu_si512(bytes, v);
    auto* to = static_cast<uint8_t*>(p);
    for (int i = 0; i < 64; ++i)
        if ((m >> i) & 1) to[i] = bytes[i];
}
inline V512 Permute2(V512 a, V512 index, V512 b) {
    return simde_mm512_permutex2var_epi8(a, index, b);
}
inline V512 Blend(M64 m, V512 a, V512 b) {
    return simde_mm512_mask_blend_epi8(m, a, b);
}
inline M64 SignBits(V512 v) {
    return simde_mm512_movepi8_mask(v);
}
inline V512 MaskzPermute(M64 m, V512 index, V512 v) {
    return simde_mm512_maskz_permutexvar_epi8(m, index, v);
}

#include "shading_kernels_vbmi.h"

} // namespace

extern const ShadeKernels kShadeVbmiPortableKernels;
const ShadeKernels kShadeVbmiPortableKernels = kVbmiKernels;

#endif
