// The entry points of the wide forms, each in a file of its own because it
// is compiled for instructions that not every processor has.  The form for
// 256-bit vectors (skipwords and overlay; its convbuf is the lanes form's)
// is reached only once avx2runs() says this one has them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEK_AVX2_FORM 1
bool avx2runs();
void skipavx2(cipherstate& st, size_t words);
void overlayavx2(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count);
// The same for 512-bit vectors and the GF(2) affine instructions
// (fastconv_avx512.cc), reached once avx512runs() says this one has them.
#define VEK_AVX512_FORM 1
bool avx512runs();
void convavx512(cipherstate& st, uint8_t* buf, size_t count);
void skipavx512(cipherstate& st, size_t words);
void overlayavx512(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count);
#else
#define VEK_AVX2_FORM 0
#define VEK_AVX512_FORM 0
#endif
