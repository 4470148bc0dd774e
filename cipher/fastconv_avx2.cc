// The wide kernel built for processors with 256-bit integer vectors.  The
// whole file is compiled for them (the build needs no -march); nothing in
// it runs before avx2runs() has said that this processor has them.
#include "cipher/fastforms.h"

#if VEK_AVX2_FORM

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cipher/generators.h"

bool avx2runs() { return __builtin_cpu_supports("avx2"); }

#pragma GCC push_options
#pragma GCC target("avx2")

#define WIDE_NAMESPACE wideavx2
#include "cipher/widekernel.h"

// The compiler ends each of these with vzeroupper, as it does every
// function built for these vectors: the caller's older instructions pay no
// penalty for the upper halves left in use.
void convavx2(cipherstate& st, uint8_t* buf, size_t count) {
  wideavx2::run<wideavx2::converting, wideavx2::bitwise>(st, st.pool, buf, count);
}

void skipavx2(cipherstate& st, size_t words) {
  wideavx2::run<wideavx2::skipping, wideavx2::bitwise>(st, nullptr, nullptr, 2 * words);
}

void overlayavx2(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count) {
  wideavx2::run<wideavx2::overlaying, wideavx2::bitwise>(st, pool, buf, count);
}

#pragma GCC pop_options

#endif
