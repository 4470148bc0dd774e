// The wide keystream kernel, included by the files that compile it for a
// processor's instruction set (everything is always_inline, so each entry
// point gets the whole kernel built with its own target's instructions).
//
// The generators' outputs depend only on their own states, never on rr,
// the pool or the data.  So each generator is stepped ahead in the lanes
// of one vector: lane t holds its state after t + 1 more steps, sixteen
// cycles of nine words at a time.  A linear congruential generator moves
// all its lanes sixteen steps on as s * a^16 + c16, a shift register by its
// 16 x 16 matrix over GF(2) raised to the 16th power.  A batch in which any
// generator lands on its extra-step trigger, or in which generator 2 is at
// its doubled 0, is seen in the lanes and converted by the plain form
// instead; the lanes are then started again from the states it leaves.
// What is left per word of an overlay is a tight scalar loop: the pool
// word, the data.  Skipping a stretch needs no scalar loop at all: rr moves
// on by the sum of the lanes.
//
// Each file that includes it names a namespace of its own in WIDE_NAMESPACE:
// the same inline function built for two instruction sets must not be
// merged into one by the linker.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cipher/cipher.h"
#include "cipher/generators.h"

#ifndef WIDE_NAMESPACE
#error "WIDE_NAMESPACE names the namespace of this copy of the kernel"
#endif

namespace WIDE_NAMESPACE {

#define WIDE_INLINE [[gnu::always_inline]] inline
#define WIDE_LAMBDA __attribute__((always_inline))

constexpr int depth = 16;  // cycles in a batch, lanes in a vector
constexpr size_t cyclebytes = 2 * ngen;

typedef uint16_t v16 __attribute__((vector_size(32)));
typedef int16_t s16 __attribute__((vector_size(32)));

// For a shift register: column i of its matrix to the 16th power, the state
// sixteen steps on from the single bit i.
struct registerpowers {
  uint16_t column[16] = {};
};
constexpr registerpowers columnsof(const generator& g) {
  registerpowers p;
  for (int i = 0; i < 16; i++) {
    uint16_t s = static_cast<uint16_t>(1u << i);
    for (int t = 0; t < depth; t++) s = stepped(s, g);
    p.column[i] = s;
  }
  return p;
}

template <int J>
inline constexpr linearpowers<depth> linearof = powersof<depth>(gens[J]);
template <int J>
inline constexpr registerpowers registerof = columnsof(gens[J]);

WIDE_INLINE v16 splat(uint16_t x) { return v16{} + x; }

template <size_t... T>
constexpr v16 fromlanes(const uint16_t (&a)[depth + 1], std::index_sequence<T...>) {
  return v16{a[T + 1]...};
}

// f(integral_constant<int, J>) for each generator J, unrolled.
template <class F>
WIDE_INLINE void eachgen(F&& f) {
  [&]<int... J>(std::integer_sequence<int, J...>) WIDE_LAMBDA { (f(std::integral_constant<int, J>{}), ...); }(
      std::make_integer_sequence<int, ngen>{});
}

// The register's matrix to the 16th power on every lane, bit by bit: the
// columns of the bits that are set, XORed.  Plain vector operations, so
// that it runs on any processor; a form with byte shuffles can do better.
struct bitwise {
  template <int J>
  WIDE_INLINE static v16 ahead(v16 v) {
    v16 r{};
    [&]<int... I>(std::integer_sequence<int, I...>) WIDE_LAMBDA {
      ((r ^= (v16)((s16)(v << (15 - I)) >> 15) & registerof<J>.column[I]), ...);
    }(std::make_integer_sequence<int, 16>{});
    return r;
  }
};

// Lanes of all nine generators over one batch.
struct batch {
  v16 v[ngen];
};

// Lane t of generator J: its state after t + 1 steps from s, rare steps
// aside (a batch with any is converted by the plain form).
template <int J>
WIDE_INLINE v16 startlanes(uint16_t s) {
  if constexpr (gens[J].shift) {
    uint16_t l[depth];
    for (int t = 0; t < depth; t++) l[t] = s = stepped(s, gens[J]);
    v16 v;
    std::memcpy(&v, l, sizeof v);
    return v;
  } else {
    constexpr v16 mul = fromlanes(linearof<J>.mul, std::make_index_sequence<depth>{});
    constexpr v16 inc = fromlanes(linearof<J>.inc, std::make_index_sequence<depth>{});
    return splat(s) * mul + inc;
  }
}

WIDE_INLINE void start(batch& b, const uint16_t ri[ngen]) {
  eachgen([&](auto J) WIDE_LAMBDA { b.v[J] = startlanes<J>(ri[J]); });
}

template <class S>
WIDE_INLINE void advance(batch& b) {
  eachgen([&](auto J) WIDE_LAMBDA {
    if constexpr (gens[J].shift)
      b.v[J] = S::template ahead<J>(b.v[J]);
    else
      b.v[J] = b.v[J] * linearof<J>.mul[depth] + linearof<J>.inc[depth];
  });
}

WIDE_INLINE bool any(v16 m) {
  uint64_t q[4];
  std::memcpy(q, &m, sizeof q);
  return (q[0] | q[1] | q[2] | q[3]) != 0;
}

// Whether the batch holds a rare step: a generator landing on its trigger,
// or generator 2 stepping from 0 (before2 is its state before the batch).
WIDE_INLINE bool rare(const batch& b, uint16_t before2) {
  v16 hit = (v16)(b.v[doubledgen] == 0);
  eachgen([&](auto J) WIDE_LAMBDA {
    if constexpr (gens[J].extra != 0) hit |= (v16)(b.v[J] == gens[J].trigger);
  });
  return any(hit) || before2 == 0;
}

// Keystream word low byte first, whatever the host's byte order.
WIDE_INLINE void xorword(uint8_t* p, uint16_t ks) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t w;
    std::memcpy(&w, p, sizeof w);
    w = static_cast<uint16_t>(w ^ ks);
    std::memcpy(p, &w, sizeof w);
  } else {
    p[0] = static_cast<uint8_t>(p[0] ^ (ks & 0xFF));
    p[1] = static_cast<uint8_t>(p[1] ^ (ks >> 8));
  }
}

typedef uint16_t outputs[ngen][depth];

// The two things a stretch of keystream is used for here (convbuf itself
// runs faster in the lanes form or the 512-bit one).  Each has its plain
// form for the rare batches and the ends of a call; overlaying has its loop
// over the words of a batch whose generator outputs are known.
struct overlaying {
  static constexpr bool data = true;
  static void plain(cipherstate& st, const uint16_t* pool, uint8_t* p, size_t n) { overlayplain(st, pool, p, n); }
  WIDE_INLINE static void words(const outputs& o, int cycles, uint32_t& rr, const uint16_t* __restrict pool,
                                uint8_t* __restrict p) {
    for (int t = 0; t < cycles; t++) {
      eachgen([&](auto J) WIDE_LAMBDA {
        xorword(p + 2 * J, pool[rr & poolmask]);
        rr += o[J][t];
      });
      p += cyclebytes;
    }
  }
};

struct skipping {
  static constexpr bool data = false;
  static void plain(cipherstate& st, const uint16_t*, uint8_t*, size_t n) { skipplain(st, n / 2); }
};

// n whole cycles from p; st.next is 0 and stays so.
template <class M, class S, class P>
WIDE_INLINE void cycles(cipherstate& st, P pool, uint8_t* p, size_t n) {
  batch b;
  start(b, st.ri);
  alignas(32) outputs o;
  uint32_t rr = st.rr;  // only its low 16 bits count; the carries above do no harm
  v16 sum{};            // skipping: what the whole batches add to rr
  bool current = true;  // st.ri holds the states before the batch (else o's last lanes do)
  uint16_t before2 = st.ri[doubledgen];
  const auto settle = [&] {
    if (!current) eachgen([&](auto J) WIDE_LAMBDA { st.ri[J] = o[J][depth - 1]; });
    if constexpr (!M::data) {
      uint16_t l[depth];
      std::memcpy(l, &sum, sizeof l);
      for (uint16_t x : l) rr += x;
      sum = v16{};
    }
    st.rr = static_cast<uint16_t>(rr);
    current = true;
  };
  while (n > 0) {
    const int c = n < depth ? static_cast<int>(n) : depth;
    const size_t bytes = static_cast<size_t>(c) * cyclebytes;
    if (rare(b, before2)) [[unlikely]] {
      settle();
      M::plain(st, pool, p, bytes);
      if constexpr (M::data) p += bytes;
      rr = st.rr;
      start(b, st.ri);
      before2 = st.ri[doubledgen];
      n -= static_cast<size_t>(c);
      continue;
    }
    eachgen([&](auto J) WIDE_LAMBDA { std::memcpy(o[J], &b.v[J], sizeof o[J]); });
    if constexpr (M::data) {
      M::words(o, c, rr, pool, p);
      p += bytes;
    } else if (c == depth) {
      eachgen([&](auto J) WIDE_LAMBDA { sum += b.v[J]; });
    } else {
      for (int t = 0; t < c; t++) eachgen([&](auto J) WIDE_LAMBDA { rr += o[J][t]; });
    }
    current = false;
    if (c < depth) {
      eachgen([&](auto J) WIDE_LAMBDA { st.ri[J] = o[J][c - 1]; });
      current = true;
      break;
    }
    before2 = o[doubledgen][depth - 1];
    advance<S>(b);
    n -= static_cast<size_t>(c);
  }
  settle();
}

#include "cipher/cyclesplit.h"

// A call of any length from any state, parted as splitcycles says; a form
// that converts no data (skipping) has no buffer to move on in.
template <class M, class S, class P>
WIDE_INLINE void run(cipherstate& st, P pool, uint8_t* buf, size_t count) {
  const auto at = [buf](size_t k) WIDE_LAMBDA { return M::data ? buf + k : buf; };
  splitcycles(
      st.next, count, [&](size_t k, size_t bytes) WIDE_LAMBDA { M::plain(st, pool, at(k), bytes); },
      [&](size_t k, size_t n) WIDE_LAMBDA { cycles<M, S>(st, pool, at(k), n); });
}

#undef WIDE_INLINE
#undef WIDE_LAMBDA

}  // namespace WIDE_NAMESPACE
