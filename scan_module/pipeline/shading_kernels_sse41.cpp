// The shading's arithmetic maps in 16-byte vectors with SSE4.1, for processors
// that have it: shading_kernels_x86.h bound to the SSE4.1 instructions,
// compiled with target attributes only and chosen through ShadeKernelsFor.
#include "shading.h"

#ifdef QV70_SHADE_X86

#include <immintrin.h>

#define QV70_X86 __attribute__((target("sse4.1")))

namespace {

using V = __m128i;
constexpr uint32_t kBytes = 16;

// Unaligned, because the kernels step through lines that may start at any address.
QV70_X86 inline V Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}
QV70_X86 inline void Store(uint8_t* p, V v) {
    _mm_storeu_si128(reinterpret_cast<V*>(p), v);
}
QV70_X86 inline V LoadLanes(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}
QV70_X86 inline V Zero() {
    return _mm_setzero_si128();
}
QV70_X86 inline V Splat16(uint16_t x) {
    return _mm_set1_epi16(static_cast<int16_t>(x));
}
QV70_X86 inline V Splat8(uint8_t x) {
    return _mm_set1_epi8(static_cast<char>(x));
}
QV70_X86 inline V UnpackLo8(V a, V b) {
    return _mm_unpacklo_epi8(a, b);
}
QV70_X86 inline V UnpackHi8(V a, V b) {
    return _mm_unpackhi_epi8(a, b);
}
QV70_X86 inline V MulLo16(V a, V b) {
    return _mm_mullo_epi16(a, b);
}
// The unsigned high half: a signed multiply would take a fraction of 0x8000 or more as negative.
QV70_X86 inline V MulHi16(V a, V b) {
    return _mm_mulhi_epu16(a, b);
}
// Unsigned; Gain16 pairs it with Equal16 to test low >= carryFrom, since the maximum equals low
// exactly then.
QV70_X86 inline V Max16(V a, V b) {
    return _mm_max_epu16(a, b);
}
QV70_X86 inline V Min16(V a, V b) {
    return _mm_min_epu16(a, b);
}
QV70_X86 inline V Equal16(V a, V b) {
    return _mm_cmpeq_epi16(a, b);
}
// Wraps modulo 65536, so a bias of -1, held as 65535, takes one off.
QV70_X86 inline V Add16(V a, V b) {
    return _mm_add_epi16(a, b);
}
QV70_X86 inline V Sub16(V a, V b) {
    return _mm_sub_epi16(a, b);
}
// Reads its lanes as signed, so 0x8000 and above would become 0; Gain16 caps them at 255 first.
QV70_X86 inline V Pack16(V a, V b) {
    return _mm_packus_epi16(a, b);
}
QV70_X86 inline V AddSat8(V a, V b) {
    return _mm_adds_epu8(a, b);
}
QV70_X86 inline V SubSat8(V a, V b) {
    return _mm_subs_epu8(a, b);
}
// Takes b where the mask byte's top bit is set, else a.
QV70_X86 inline V Select8(V a, V b, V mask) {
    return _mm_blendv_epi8(a, b, mask);
}

#include "shading_kernels_x86.h"

} // namespace

// The kernels themselves have internal linkage and are reached through these pointers.
const ShadeKernels kShadeSse41Kernels = kX86Kernels;

#endif
