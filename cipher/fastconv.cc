// The fast forms of the keystream transform and the choice between them.
// Each gives exactly the bytes and the state of convbufplain (engine.cc),
// which stays the readable reference; skipwords and overlay answer to
// skipplain and overlayplain the same way.
//
// The first form, which runs on any processor, converts in whole generator
// cycles of nine words.  The plain form dispatches on `next` and calls rn
// for every word, and keeps rr and the generator states in the
// cipherstate, which the compiler must reload after every pool store.
// Here the nine new states, which depend only on the old ones, are
// computed first, generators 0 to 7 side by side in the lanes of one
// vector; the rare cases (an extra-step trigger, generator 2 at its doubled
// 0) are seen in them once per nine words, and such a cycle is handed to
// the plain form, as are the start of a call that does not begin a cycle
// and the last partial cycle of a call.  Its skipwords and overlay are the
// wide kernel (widekernel.h) built for any processor.
//
// The wide form (fastconv_avx2.cc) runs the wide kernel's skipwords and
// overlay with 256-bit vectors where the processor has them, and this
// convbuf.  The widest (fastconv_avx512.cc) has all three of its own, for
// 512-bit vectors and the GF(2) affine instructions.
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>

#include "cipher/cipher.h"
#include "cipher/fastforms.h"
#include "cipher/generators.h"

#define WIDE_NAMESPACE widebase
#include "cipher/widekernel.h"

namespace {

using widebase::cyclebytes;
using widebase::xorword;

inline uint16_t linear(uint16_t s, uint16_t mul, uint16_t inc) {
  return static_cast<uint16_t>(s * mul + inc);
}

// Generators 0 to 7 in the lanes of one vector (a GCC and Clang extension;
// on a machine without vector registers the compiler splits it up again).
// Each lane steps both ways and keeps the way that is its own: a linear
// lane has a zero shift mask and mask, a register lane a zero multiplier
// and increment.
typedef uint16_t lanes __attribute__((vector_size(16)));

// A vector with f of each of the generators 0 to 7 in its lanes.
template <class F>
constexpr lanes fromtable(F f) {
  return lanes{f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7)};
}
constexpr uint16_t all = 0xFFFF;
constexpr lanes lanemul = fromtable([](int j) -> uint16_t { return gens[j].shift ? 0 : gens[j].mul; });
constexpr lanes laneinc = fromtable([](int j) -> uint16_t { return gens[j].shift ? 0 : gens[j].inc; });
constexpr lanes laneshift = fromtable([](int j) -> uint16_t { return gens[j].shift ? all : 0; });
constexpr lanes lanemask = fromtable([](int j) -> uint16_t { return gens[j].shift ? gens[j].mul : 0; });
constexpr lanes lanetrigger = fromtable([](int j) -> uint16_t { return gens[j].trigger; });
constexpr lanes hastrigger = fromtable([](int j) -> uint16_t { return gens[j].extra != 0 ? all : 0; });
constexpr lanes doubledzero = fromtable([](int j) -> uint16_t { return j == doubledgen ? all : 0; });
constexpr lanes lowbit = {1, 1, 1, 1, 1, 1, 1, 1};
constexpr lanes nolanes = {0, 0, 0, 0, 0, 0, 0, 0};

// Generator 8, outside the vector, is linear congruential with extra steps.
static_assert(!gens[8].shift && gens[8].extra != 0 && doubledgen < 8);
constexpr uint16_t mul8 = gens[8].mul, inc8 = gens[8].inc, trigger8 = gens[8].trigger;

inline lanes stepall(lanes r) {
  return (r * lanemul + laneinc) ^ ((r >> 1) & laneshift) ^ ((nolanes - (r & lowbit)) & lanemask);
}

// The eight keystream words of ks into the data at p, low byte first.
inline void xorlanes(uint8_t* p, lanes ks) {
  if constexpr (std::endian::native == std::endian::little) {
    lanes d;
    std::memcpy(&d, p, sizeof d);
    d ^= ks;
    std::memcpy(p, &d, sizeof d);
  } else {
    for (int j = 0; j < 8; j++) xorword(p + 2 * j, ks[j]);
  }
}

// Lanes that need the slow path: a register or linear generator whose new
// state is its trigger, or generator 2 about to step from 0.
inline bool anyrare(lanes r, lanes s) {
  const lanes hit = (static_cast<lanes>(s == lanetrigger) & hastrigger) | (static_cast<lanes>(r == nolanes) & doubledzero);
  uint64_t half[2];
  std::memcpy(half, &hit, sizeof half);
  return (half[0] | half[1]) != 0;
}

// Whole cycles: n times nine words from p.  st.next is 0.  The pool is
// reached through a pointer that the compiler may take to alias neither
// the data nor the rest of the state, so that it may order the accesses
// freely.
void cycleson(cipherstate& st, uint16_t* __restrict pool, uint8_t* __restrict p, size_t n) {
  lanes r;
  for (int j = 0; j < 8; j++) r[j] = st.ri[j];
  uint16_t r8 = st.ri[8];
  uint32_t rr = st.rr;  // only its low 16 bits count; the carries above do no harm
  const auto save = [&] {
    for (int j = 0; j < 8; j++) st.ri[j] = r[j];
    st.ri[8] = r8;
    st.rr = static_cast<uint16_t>(rr);
  };
  for (; n > 0; n--, p += cyclebytes) {
    const lanes s = stepall(r);
    const uint16_t s8 = linear(r8, mul8, inc8);
    if (anyrare(r, s) || s8 == trigger8) [[unlikely]] {
      save();
      convbufplain(st, p, cyclebytes);
      for (int j = 0; j < 8; j++) r[j] = st.ri[j];
      r8 = st.ri[8];
      rr = st.rr;
      continue;
    }
    const auto word = [&](uint16_t out) {
      const uint32_t i = rr & poolmask;
      const uint16_t ks = pool[i];
      rr += out;
      pool[i] = static_cast<uint16_t>(ks ^ rr);
      return ks;
    };
    // The cycle's keystream first, the data after, in one vector and one
    // word: mixed in between the pool's stores, nine narrow stores to the
    // data would have to keep their order with the pool's loads, as the
    // compiler cannot tell the two apart once the pool is the state's own.
    const uint16_t k0 = word(s[0]), k1 = word(s[1]), k2 = word(s[2]), k3 = word(s[3]);
    const uint16_t k4 = word(s[4]), k5 = word(s[5]), k6 = word(s[6]), k7 = word(s[7]);
    const uint16_t ks8 = word(s8);
    xorlanes(p, lanes{k0, k1, k2, k3, k4, k5, k6, k7});
    xorword(p + 16, ks8);
    r = s;
    r8 = s8;
  }
  save();
}

void cycles(cipherstate& st, uint8_t* p, size_t n) { cycleson(st, st.pool, p, n); }

void convlanes(cipherstate& st, uint8_t* buf, size_t count) {
  widebase::splitcycles(
      st.next, count, [&](size_t k, size_t bytes) { convbufplain(st, buf + k, bytes); },
      [&](size_t k, size_t n) { cycles(st, buf + k, n); });
}

void skipbase(cipherstate& st, size_t words) {
  widebase::run<widebase::skipping, widebase::bitwise>(st, nullptr, nullptr, 2 * words);
}

void overlaybase(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count) {
  widebase::run<widebase::overlaying, widebase::bitwise>(st, pool, buf, count);
}

bool always() { return true; }

}  // namespace

const keystreamform keystreamforms[] = {
    {"lanes", always, convlanes, skipbase, overlaybase},
#if VEK_AVX2_FORM
    {"avx2", avx2runs, convlanes, skipavx2, overlayavx2},
#endif
#if VEK_AVX512_FORM
    {"avx512", avx512runs, convavx512, skipavx512, overlayavx512},
#endif
};
const size_t nkeystreamforms = std::size(keystreamforms);

namespace {

const keystreamform* fastest() {
  for (size_t k = nkeystreamforms; k-- > 0;)
    if (keystreamforms[k].runs()) return &keystreamforms[k];
  return &keystreamforms[0];
}

// Chosen once; a test or a benchmark may choose another.
std::atomic<const keystreamform*> inuse{nullptr};

const keystreamform& current() {
  const keystreamform* f = inuse.load(std::memory_order_relaxed);
  if (f == nullptr) {
    f = fastest();
    inuse.store(f, std::memory_order_relaxed);
  }
  return *f;
}

}  // namespace

const keystreamform& activeform() { return current(); }

bool chooseform(const keystreamform& f) {
  if (!f.runs()) return false;
  inuse.store(&f, std::memory_order_relaxed);
  return true;
}

void convbuf(cipherstate& st, uint8_t* buf, size_t count) { current().conv(st, buf, count); }
void skipwords(cipherstate& st, size_t words) { current().skip(st, words); }
void overlay(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count) {
  current().overlay(st, pool, buf, count);
}
