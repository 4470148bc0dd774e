// The entry points of the wide form built for 256-bit vectors, in a file of
// their own because they are compiled for instructions that not every
// processor has; reached only once avx2runs() says this one does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEK_AVX2_FORM 1
bool avx2runs();
void convavx2(cipherstate& st, uint8_t* buf, size_t count);
void skipavx2(cipherstate& st, size_t words);
void overlayavx2(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count);
#else
#define VEK_AVX2_FORM 0
#endif
