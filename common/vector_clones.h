// Hot loops that gain from wider vectors are built twice, for AVX2 and for
// the baseline instruction set, and the loader picks the copy once, when the
// library is loaded (an ELF indirect function). Elsewhere (Windows, other
// processors, clang builds such as the fuzzers') there is the one baseline
// copy: clang before 16 emits the chooser only where the function is also
// called, so a clone called from another file would not link.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) &&                                \
    (defined(__x86_64__) || defined(__i386__)) && !defined(QV70_NO_VECTOR_CLONES)
#define QV70_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV70_VECTOR_CLONES
#endif
