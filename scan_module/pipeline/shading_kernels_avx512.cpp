// The shading's table lookups with AVX-512 BW and VBMI, for processors that
// have them: the 64-byte lookups of shading_kernels_vbmi.h bound to the
// processor's instructions, compiled with target attributes only and chosen
// through ShadeKernelsFor.
#include "shading.h"

#ifdef QV70_SHADE_AVX512

#include <immintrin.h>

#define QV70_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

using V512 = __m512i;
using M64 = __mmask64;

QV70_VBMI inline V512 Load(const void* p) {
    return _mm512_loadu_si512(p);
}
QV70_VBMI inline void Store(void* p, V512 v) {
    _mm512_storeu_si512(p, v);
}
QV70_VBMI inline V512 MaskzLoad(M64 m, const void* p) {
    return _mm512_maskz_loadu_epi8(m, p);
}
QV70_VBMI inline void MaskStore(void* p, M64 m, V512 v) {
    _mm512_mask_storeu_epi8(p, m, v);
}
QV70_VBMI inline V512 Permute2(V512 a, V512 index, V512 b) {
    return _mm512_permutex2var_epi8(a, index, b);
}
QV70_VBMI inline V512 Blend(M64 m, V512 a, V512 b) {
    return _mm512_mask_blend_epi8(m, a, b);
}
QV70_VBMI inline M64 SignBits(V512 v) {
    return _mm512_movepi8_mask(v);
}
QV70_VBMI inline V512 MaskzPermute(M64 m, V512 index, V512 v) {
    return _mm512_maskz_permutexvar_epi8(m, index, v);
}

#include "shading_kernels_vbmi.h"

} // namespace

const ShadeKernels kShadeAvx512Kernels = kVbmiKernels;

#endif
