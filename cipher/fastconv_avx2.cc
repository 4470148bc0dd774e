// The wide kernel's skipwords and overlay built for processors with 256-bit
// integer vectors.  The whole file is compiled for them (the build needs no
// -march); nothing in it runs before avx2runs() has said that this
// processor has them.  Its convbuf is the lanes form's: the kernel's loop
// for the pool, in batches of 16 cycles, measured no faster than that
// form's even with the matrix step done by the GF(2) affine instructions.
#include "cipher/fastforms.h"

#if VEK_AVX2_FORM

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cipher/generators.h"

#include <immintrin.h>

bool avx2runs() { return __builtin_cpu_supports("avx2"); }

// Everything from here on is built for these instructions (Clang has its
// own pragma for it).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define WIDE_NAMESPACE wideavx2
#include "cipher/widekernel.h"

namespace {

using wideavx2::v16;

// A shift register's matrix to the 16th power by byte shuffles.  The
// matrix is linear, so its product with a state is the XOR of its
// products with the state's four nibbles, each looked up in a table of 16
// words.  A shuffle looks bytes up, the same table for every byte of a
// 16-byte half: the tables are kept as low and high bytes, and the low
// byte of each word is looked up with the nibbles brought to the word's
// low byte, the high byte with them brought to its high byte.
struct nibbletables {
  // bytes[h][q]: byte h (0 low, 1 high) of the products with nibble q,
  // twice over, for both halves of a vector.
  uint8_t bytes[2][4][32] = {};
};

template <int J>
constexpr nibbletables tablesof() {
  nibbletables t;
  for (int q = 0; q < 4; q++)
    for (int x = 0; x < 16; x++) {
      uint16_t r = 0;
      for (int b = 0; b < 4; b++)
        if (x & (1 << b)) r = static_cast<uint16_t>(r ^ wideavx2::registerof<J>.column[4 * q + b]);
      for (int h = 0; h < 2; h++) t.bytes[h][q][x] = t.bytes[h][q][x + 16] = static_cast<uint8_t>(h == 0 ? r & 0xFF : r >> 8);
    }
  return t;
}

template <int J>
alignas(32) constexpr nibbletables tablesfor = tablesof<J>();

struct shuffled {
  template <int J>
  [[gnu::always_inline]] static inline v16 ahead(v16 v) {
    const nibbletables& t = tablesfor<J>;
    const auto table = [&](int h, int q) __attribute__((always_inline)) {
      return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bytes[h][q]));
    };
    const __m256i nibbles = _mm256_set1_epi16(0x0F0F);
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9,
                                          8, 11, 10, 13, 12, 15, 14);
    const __m256i x = reinterpret_cast<__m256i>(v);
    const __m256i a = _mm256_and_si256(x, nibbles);                         // nibbles 0 and 2 in bytes 0 and 1
    const __m256i b = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibbles);   // nibbles 1 and 3
    const __m256i as = _mm256_shuffle_epi8(a, swap);                        // nibbles 2 and 0
    const __m256i bs = _mm256_shuffle_epi8(b, swap);                        // nibbles 3 and 1
    const __m256i low = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(table(0, 0), a), _mm256_shuffle_epi8(table(0, 2), as)),
        _mm256_xor_si256(_mm256_shuffle_epi8(table(0, 1), b), _mm256_shuffle_epi8(table(0, 3), bs)));
    const __m256i high = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(table(1, 2), a), _mm256_shuffle_epi8(table(1, 0), as)),
        _mm256_xor_si256(_mm256_shuffle_epi8(table(1, 3), b), _mm256_shuffle_epi8(table(1, 1), bs)));
    const __m256i r = _mm256_or_si256(_mm256_and_si256(low, _mm256_set1_epi16(0x00FF)),
                                      _mm256_and_si256(high, _mm256_set1_epi16(static_cast<short>(0xFF00))));
    return reinterpret_cast<v16>(r);
  }
};

}  // namespace

// The compiler ends each of these with vzeroupper, as it does every
// function built for these vectors: the caller's older instructions pay no
// penalty for the upper halves left in use.
void skipavx2(cipherstate& st, size_t words) {
  wideavx2::run<wideavx2::skipping, shuffled>(st, nullptr, nullptr, 2 * words);
}

void overlayavx2(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count) {
  wideavx2::run<wideavx2::overlaying, shuffled>(st, pool, buf, count);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
