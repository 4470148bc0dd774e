// The wide kernel's skipwords and overlay built for processors with 256-bit
// integer vectors.  The whole file is compiled for them (the build needs no
// -march); nothing in it runs before avx2runs() has said that this
// processor has them.  Its convbuf is the lanes form's: the kernel's loop
// for the pool, in batches of 16 cycles, measured no faster than that
// form's even with the matrix step done by the GF(2) affine instructions.
#include "cipher/fastforms.h"

#if VEK_AVX2_FORM

#include <immintrin.h>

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

namespace wideavx2 {

// The register's matrix to the 16th power by table: the state is four
// nibbles, and what each nibble's bits contribute to the result is looked
// up, the result's low byte and high byte from a table each (the byte
// shuffle takes a 16-entry table of bytes).
struct nibbletables {
  alignas(32) uint8_t low[4][32] = {};
  alignas(32) uint8_t high[4][32] = {};
};
template <int J>
constexpr nibbletables tablesof() {
  nibbletables n;
  for (int q = 0; q < 4; q++)
    for (int v = 0; v < 16; v++) {
      uint16_t r = 0;
      for (int b = 0; b < 4; b++)
        if ((v >> b) & 1) r = static_cast<uint16_t>(r ^ registerof<J>.column[4 * q + b]);
      n.low[q][v] = n.low[q][16 + v] = static_cast<uint8_t>(r & 0xFF);
      n.high[q][v] = n.high[q][16 + v] = static_cast<uint8_t>(r >> 8);
    }
  return n;
}
template <int J>
inline constexpr nibbletables nibblesof = tablesof<J>();

struct bytetables {
  template <int J>
  [[gnu::always_inline]] static v16 ahead(v16 v) {
    __m256i x;
    std::memcpy(&x, &v, sizeof x);
    const __m256i four = _mm256_set1_epi16(0x000F), fourup = _mm256_set1_epi16(0x0F00);
    // Nibble q in the low byte of each lane (for the result's low byte),
    // and in the high byte (for its high byte); the other byte is 0, whose
    // entry in every table is 0.
    const __m256i low[4] = {_mm256_and_si256(x, four), _mm256_and_si256(_mm256_srli_epi16(x, 4), four),
                            _mm256_and_si256(_mm256_srli_epi16(x, 8), four), _mm256_srli_epi16(x, 12)};
    const __m256i high[4] = {_mm256_and_si256(_mm256_slli_epi16(x, 8), fourup),
                             _mm256_and_si256(_mm256_slli_epi16(x, 4), fourup), _mm256_and_si256(x, fourup),
                             _mm256_and_si256(_mm256_srli_epi16(x, 4), fourup)};
    __m256i r = _mm256_setzero_si256();
    for (int q = 0; q < 4; q++) {
      const __m256i lowtable = _mm256_load_si256(reinterpret_cast<const __m256i*>(nibblesof<J>.low[q]));
      const __m256i hightable = _mm256_load_si256(reinterpret_cast<const __m256i*>(nibblesof<J>.high[q]));
      r = _mm256_xor_si256(r, _mm256_shuffle_epi8(lowtable, low[q]));
      r = _mm256_xor_si256(r, _mm256_shuffle_epi8(hightable, high[q]));
    }
    v16 out;
    std::memcpy(&out, &r, sizeof out);
    return out;
  }
};

}  // namespace wideavx2

// The compiler ends each of these with vzeroupper, as it does every
// function built for these vectors: the caller's older instructions pay no
// penalty for the upper halves left in use.
void skipavx2(cipherstate& st, size_t words) {
  wideavx2::run<wideavx2::skipping, wideavx2::bytetables>(st, nullptr, nullptr, 2 * words);
}

void overlayavx2(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count) {
  wideavx2::run<wideavx2::overlaying, wideavx2::bytetables>(st, pool, buf, count);
}

#pragma GCC pop_options

#endif
