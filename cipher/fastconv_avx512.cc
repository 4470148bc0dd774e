// The widest form of the keystream transform, for processors with 512-bit
// integer vectors (AVX-512 F, BW, VL) and the GF(2) affine instructions
// (GFNI).  Like the other fast forms it gives exactly the bytes and the
// state of the plain ones in engine.cc; nothing here runs before
// avx512runs() has said that this processor has the instructions.
//
// Each generator is stepped ahead in the 32 lanes of one vector: lane t
// holds its state after t + 1 more steps, a batch of 32 cycles of nine
// words.  A linear congruential generator moves all its lanes 32 steps on
// as s * a^32 + c32; a shift register by its 16 x 16 matrix over GF(2)
// raised to the 32nd power, four 8 x 8 blocks applied by the affine byte
// instructions.  Since rr is a running sum of the generators' outputs, the
// value of rr before and after every word of the batch comes from a prefix
// sum in the lanes, so the words do not wait on one another: what is left
// per word is the pool word's load, its update and the keystream's store,
// and the keystream is XORed into the data 64 bytes at a time.
//
// A lane that lands on an extra-step trigger, or generator 2 at its doubled
// 0, is found by a compare mask; the lanes before it are used, a cycle or
// two around it go to the plain form, and the lanes start again from the
// states the plain form leaves.
#include "cipher/fastforms.h"

#if VEK_AVX512_FORM

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "cipher/generators.h"

bool avx512runs() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("gfni");
}

namespace {

// --- constants, worked out by the compiler from the generators' table ---

constexpr int depth = 32;  // cycles in a batch, 16-bit lanes in a vector
constexpr size_t cyclebytes = 2 * ngen;

constexpr uint16_t steppedby(uint16_t s, const generator& g, int t) {
  for (int k = 0; k < t; k++) s = stepped(s, g);
  return s;
}

// An 8 x 8 matrix over GF(2) as the affine instructions take it: output
// bit i is the parity of input AND byte 7 - i of the quadword.
template <class F>
constexpr uint64_t affinematrix(F depends) {
  uint64_t a = 0;
  for (int i = 0; i < 8; i++) {
    uint64_t row = 0;
    for (int j = 0; j < 8; j++)
      if (depends(i, j)) row |= uint64_t{1} << j;
    a |= row << (8 * (7 - i));
  }
  return a;
}

// A shift register's t steps as a 16 x 16 matrix, in four 8 x 8 blocks:
// low byte from low byte, low from high, high from low, high from high.
struct blocks {
  uint64_t ll, lh, hl, hh;
};
constexpr blocks blocksof(const generator& g, int t) {
  uint16_t column[16] = {};
  for (int j = 0; j < 16; j++) column[j] = steppedby(static_cast<uint16_t>(1u << j), g, t);
  const auto bit = [&](int out, int in) { return ((column[in] >> out) & 1) != 0; };
  return {affinematrix([&](int i, int j) { return bit(i, j); }),
          affinematrix([&](int i, int j) { return bit(i, 8 + j); }),
          affinematrix([&](int i, int j) { return bit(8 + i, j); }),
          affinematrix([&](int i, int j) { return bit(8 + i, 8 + j); })};
}

// The four blocks for each of the eight quadwords of a vector.
struct matrixlanes {
  alignas(64) uint64_t ll[8] = {}, lh[8] = {}, hl[8] = {}, hh[8] = {};
};
// Every quadword t steps on: a whole batch ahead.
constexpr matrixlanes ahead(const generator& g, int t) {
  matrixlanes m;
  const blocks b = blocksof(g, t);
  for (int q = 0; q < 8; q++) m.ll[q] = b.ll, m.lh[q] = b.lh, m.hl[q] = b.hl, m.hh[q] = b.hh;
  return m;
}
// Quadword q 4q steps on: from the first four states of a batch, repeated
// in each quadword, to all 32.
constexpr matrixlanes spread(const generator& g) {
  matrixlanes m;
  for (int q = 0; q < 8; q++) {
    const blocks b = blocksof(g, 4 * q);
    m.ll[q] = b.ll, m.lh[q] = b.lh, m.hl[q] = b.hl, m.hh[q] = b.hh;
  }
  return m;
}

template <int J>
inline constexpr linearpowers<depth> linearof = powersof<depth>(gens[J]);
template <int J>
inline constexpr matrixlanes aheadof = ahead(gens[J], depth);
template <int J>
inline constexpr matrixlanes spreadof = spread(gens[J]);

// Lane t of index vectors: t - k, for moving each lane k places up.
struct lanesup {
  alignas(64) uint16_t by[5][depth] = {};
};
constexpr lanesup lanesupby() {
  lanesup l;
  for (int s = 0; s < 5; s++)
    for (int t = 0; t < depth; t++) l.by[s][t] = static_cast<uint16_t>(t >= (1 << s) ? t - (1 << s) : 0);
  return l;
}
inline constexpr lanesup up = lanesupby();

// Byte order within each 16-bit lane swapped.
struct byteswap {
  alignas(64) uint8_t b[64] = {};
};
constexpr byteswap byteswapped() {
  byteswap s;
  for (int i = 0; i < 64; i++) s.b[i] = static_cast<uint8_t>(i ^ 1);
  return s;
}
inline constexpr byteswap swapped = byteswapped();

}  // namespace

// Everything from here on is built for these instructions (Clang has its
// own pragma for it).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,gfni"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,gfni")
#endif

namespace {

#define WIDE_INLINE [[gnu::always_inline]] inline

WIDE_INLINE __m512i load(const void* p) { return _mm512_load_si512(p); }

constexpr __mmask64 lowbytes = 0x5555555555555555ULL;

// The 16 x 16 matrices of m applied to the 16-bit lanes of x.  The same
// matrix serves every byte of a quadword, so the low and the high bytes of
// each lane are produced under complementary byte masks.
WIDE_INLINE __m512i times(__m512i x, const matrixlanes& m) {
  const __m512i xs = _mm512_shuffle_epi8(x, load(swapped.b));
  __m512i same = _mm512_maskz_gf2p8affine_epi64_epi8(lowbytes, x, load(m.ll), 0);
  same = _mm512_mask_gf2p8affine_epi64_epi8(same, ~lowbytes, x, load(m.hh), 0);
  __m512i cross = _mm512_maskz_gf2p8affine_epi64_epi8(lowbytes, xs, load(m.lh), 0);
  cross = _mm512_mask_gf2p8affine_epi64_epi8(cross, ~lowbytes, xs, load(m.hl), 0);
  return _mm512_xor_si512(same, cross);
}

// f(integral_constant<int, J>) for each generator J, unrolled.
template <class F>
WIDE_INLINE void eachgen(F&& f) {
  [&]<int... J>(std::integer_sequence<int, J...>) __attribute__((always_inline)) {
    (f(std::integral_constant<int, J>{}), ...);
  }(
      std::make_integer_sequence<int, ngen>{});
}

struct batch {
  __m512i v[ngen];
};

// Lane t of generator J: its state after t + 1 steps from s, rare steps
// aside.
template <int J>
WIDE_INLINE __m512i startlanes(uint16_t s) {
  if constexpr (gens[J].shift) {
    uint64_t first = 0;
    for (int t = 0; t < 4; t++) {
      s = stepped(s, gens[J]);
      first |= uint64_t{s} << (16 * t);
    }
    return times(_mm512_set1_epi64(static_cast<long long>(first)), spreadof<J>);
  } else {
    const __m512i mul = _mm512_loadu_si512(linearof<J>.mul + 1), inc = _mm512_loadu_si512(linearof<J>.inc + 1);
    return _mm512_add_epi16(_mm512_mullo_epi16(_mm512_set1_epi16(static_cast<short>(s)), mul), inc);
  }
}

WIDE_INLINE void start(batch& b, const uint16_t ri[ngen]) {
  eachgen([&](auto J) { b.v[J] = startlanes<J>(ri[J]); });
}

WIDE_INLINE void advance(batch& b) {
  eachgen([&](auto J) {
    if constexpr (gens[J].shift)
      b.v[J] = times(b.v[J], aheadof<J>);
    else
      b.v[J] = _mm512_add_epi16(
          _mm512_mullo_epi16(b.v[J], _mm512_set1_epi16(static_cast<short>(linearof<J>.mul[depth]))),
          _mm512_set1_epi16(static_cast<short>(linearof<J>.inc[depth])));
  });
}

// How many of the first c cycles of the batch need no plain step: the
// cycles before the first lane that lands on its trigger (its extra steps
// follow at once) or before generator 2 steps from 0 (before2 is its state
// before the batch; a 0 in lane t is stepped from in cycle t + 1).
WIDE_INLINE int clean(const batch& b, uint16_t before2, int c) {
  if (before2 == 0) return 0;
  uint32_t hit = _mm512_cmpeq_epi16_mask(b.v[doubledgen], _mm512_setzero_si512()) << 1;
  eachgen([&](auto J) {
    if constexpr (gens[J].extra != 0)
      hit |= _mm512_cmpeq_epi16_mask(b.v[J], _mm512_set1_epi16(static_cast<short>(gens[J].trigger)));
  });
  if (c < depth) hit &= (uint32_t{1} << c) - 1;
  return hit == 0 ? c : __builtin_ctz(hit);
}

// Scratch for one call: the lanes of the last batch, rr before and after
// each of its words, and its keystream in stream order.
struct scratch {
  alignas(64) uint16_t lanes[ngen][depth];
  alignas(64) uint16_t rr[ngen + 1][depth];  // rr[J][t]: before word J of cycle t; rr[ngen]: after it
  alignas(64) uint16_t ks[depth * ngen];
};

// rr before and after every word of the first c cycles from rr0: a prefix
// sum over the generators within each cycle, and over the cycles' sums
// across the lanes.  Gives rr after the c cycles.
WIDE_INLINE uint16_t runningsums(const batch& b, uint16_t rr0, int c, scratch& s) {
  __m512i within[ngen];
  within[0] = b.v[0];
  for (int j = 1; j < ngen; j++) within[j] = _mm512_add_epi16(within[j - 1], b.v[j]);
  const __m512i cycle = within[ngen - 1];
  __m512i upto = cycle;  // inclusive prefix sum of the cycles' sums
  for (int k = 0; k < 5; k++) {
    const __mmask32 moved = ~((__mmask32{1} << (1 << k)) - 1);
    upto = _mm512_add_epi16(upto, _mm512_maskz_permutexvar_epi16(moved, load(up.by[k]), upto));
  }
  const __m512i base = _mm512_add_epi16(_mm512_set1_epi16(static_cast<short>(rr0)), _mm512_sub_epi16(upto, cycle));
  _mm512_store_si512(s.rr[0], base);
  for (int j = 0; j < ngen; j++) _mm512_store_si512(s.rr[j + 1], _mm512_add_epi16(base, within[j]));
  return s.rr[ngen][c - 1];
}

// XORs the batch's keystream into `bytes` bytes of data, 64 at a time.
WIDE_INLINE void xorinto(uint8_t* p, const uint16_t* ks, size_t bytes) {
  const uint8_t* k = reinterpret_cast<const uint8_t*>(ks);
  size_t at = 0;
  for (; at + 64 <= bytes; at += 64)
    _mm512_storeu_si512(p + at, _mm512_xor_si512(_mm512_loadu_si512(p + at), load(k + at)));
  if (at < bytes) {
    const __mmask64 m = (__mmask64{1} << (bytes - at)) - 1;
    _mm512_mask_storeu_epi8(p + at, m, _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, p + at), load(k + at)));
  }
}

// What the kernel is used for: converting (the pool changes), overlaying
// (another pool, read only) and skipping (no data).
struct converting {
  static constexpr bool data = true;
  static void plain(cipherstate& st, const uint16_t*, uint8_t* p, size_t n) { convbufplain(st, p, n); }
  WIDE_INLINE static void words(scratch& s, int c, uint16_t* __restrict pool, uint8_t* p) {
    uint16_t* __restrict ks = s.ks;
    for (int t = 0; t < c; t++) {
      uint32_t before = s.rr[0][t];
      eachgen([&](auto J) {
        const uint32_t after = s.rr[J + 1][t];
        const uint32_t i = before & poolmask;
        const uint16_t k = pool[i];
        pool[i] = static_cast<uint16_t>(k ^ after);
        ks[t * ngen + J] = k;
        before = after;
      });
    }
    xorinto(p, s.ks, static_cast<size_t>(c) * cyclebytes);
  }
};

struct overlaying {
  static constexpr bool data = true;
  static void plain(cipherstate& st, const uint16_t* pool, uint8_t* p, size_t n) { overlayplain(st, pool, p, n); }
  WIDE_INLINE static void words(scratch& s, int c, const uint16_t* __restrict pool, uint8_t* p) {
    uint16_t* __restrict ks = s.ks;
    for (int t = 0; t < c; t++)
      eachgen([&](auto J) { ks[t * ngen + J] = pool[s.rr[J][t] & poolmask]; });
    xorinto(p, s.ks, static_cast<size_t>(c) * cyclebytes);
  }
};

struct skipping {
  static constexpr bool data = false;
  static void plain(cipherstate& st, const uint16_t*, uint8_t*, size_t n) { skipplain(st, n / 2); }
};

// The sum of the 16-bit lanes of x, modulo 65536 (once per call).
WIDE_INLINE uint16_t lanesum(__m512i x) {
  alignas(64) uint16_t l[depth];
  _mm512_store_si512(l, x);
  uint16_t sum = 0;
  for (uint16_t w : l) sum = static_cast<uint16_t>(sum + w);
  return sum;
}

// n whole cycles from p; st.next is 0 and stays so.
template <class M, class P>
WIDE_INLINE void cycles(cipherstate& st, P pool, uint8_t* p, size_t n) {
  scratch s;
  batch b;
  start(b, st.ri);
  uint16_t before2 = st.ri[doubledgen];
  uint16_t rr = st.rr;
  __m512i skipped = _mm512_setzero_si512();  // skipping: what the batches since rr add to it
  int last = -1;                             // lane of s.lanes that holds the states reached, if any
  const auto settle = [&] {
    if (last >= 0) eachgen([&](auto J) { st.ri[J] = s.lanes[J][last]; });
    last = -1;
    if constexpr (!M::data) {
      rr = static_cast<uint16_t>(rr + lanesum(skipped));
      skipped = _mm512_setzero_si512();
    }
    st.rr = rr;
  };
  while (n > 0) {
    const int c = n < depth ? static_cast<int>(n) : depth;
    const int good = clean(b, before2, c);
    if (good > 0) {
      eachgen([&](auto J) { _mm512_store_si512(s.lanes[J], b.v[J]); });
      if constexpr (M::data) {
        rr = runningsums(b, rr, good, s);
        M::words(s, good, pool, p);
        p += static_cast<size_t>(good) * cyclebytes;
      } else {
        __m512i sum = b.v[0];
        for (int j = 1; j < ngen; j++) sum = _mm512_add_epi16(sum, b.v[j]);
        const __mmask32 used = static_cast<__mmask32>((uint64_t{1} << good) - 1);
        skipped = _mm512_add_epi16(skipped, _mm512_maskz_mov_epi16(used, sum));
      }
      last = good - 1;
      n -= static_cast<size_t>(good);
      if (good == depth) {
        before2 = s.lanes[doubledgen][depth - 1];
        advance(b);
        continue;
      }
    }
    if (good == c) break;
    // A rare step in the cycle after the good ones: the plain form takes
    // that cycle and the next, and the lanes start again after them.
    settle();
    const size_t k = n < 2 ? n : 2;
    M::plain(st, pool, p, k * cyclebytes);
    if constexpr (M::data) p += k * cyclebytes;
    n -= k;
    rr = st.rr;
    start(b, st.ri);
    before2 = st.ri[doubledgen];
  }
  settle();
  // The scratch held keystream words and generator states.
  wipe(&s, sizeof s);
}

#include "cipher/cyclesplit.h"

// A call of any length from any state, parted as splitcycles says; a form
// that converts no data (skipping) has no buffer to move on in.
template <class M, class P>
WIDE_INLINE void run(cipherstate& st, P pool, uint8_t* buf, size_t count) {
  const auto at = [buf](size_t k) __attribute__((always_inline)) { return M::data ? buf + k : buf; };
  splitcycles(
      st.next, count, [&](size_t k, size_t bytes) __attribute__((always_inline)) { M::plain(st, pool, at(k), bytes); },
      [&](size_t k, size_t n) __attribute__((always_inline)) { cycles<M>(st, pool, at(k), n); });
}

#undef WIDE_INLINE

}  // namespace

// Each ends with vzeroupper, so that older instructions after it pay no
// penalty for the upper halves of the vectors left in use.
void convavx512(cipherstate& st, uint8_t* buf, size_t count) {
  run<converting>(st, st.pool, buf, count);
  _mm256_zeroupper();
}

void skipavx512(cipherstate& st, size_t words) {
  run<skipping>(st, static_cast<const uint16_t*>(nullptr), nullptr, 2 * words);
  _mm256_zeroupper();
}

void overlayavx512(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count) {
  run<overlaying>(st, pool, buf, count);
  _mm256_zeroupper();
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
