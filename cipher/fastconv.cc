// The fast keystream transform.  It gives exactly the bytes and the state
// of convbufplain (engine.cc), which stays the readable reference.
//
// Why it is faster: the plain form dispatches on `next` and calls rn for
// every word, and keeps rr and the generator states in the cipherstate,
// which the compiler must reload after every pool store (a store of a
// uint16_t may alias them).  Here a buffer is converted in whole generator
// cycles of nine words with every state in a local variable and each
// generator's step written out.  The nine new states depend only on the
// old ones, never on rr or the pool, so they are computed first; the rare
// cases (an extra-step trigger, generator 2 at its doubled 0) are seen in
// them once per nine words, and such a cycle is handed to the plain form.
// So is the start of a call that does not begin a cycle and the last
// partial cycle of a call.
#include <bit>
#include <cstring>

#include "cipher/cipher.h"

namespace {

// The generators' constants; engine.cc holds the same table for rn.
constexpr uint16_t mul0 = 25173, inc0 = 6925;
constexpr uint16_t mask1 = 0xA7A4;
constexpr uint16_t mul2 = 23629, inc2 = 13849;
constexpr uint16_t mask3 = 0xE2BB;
constexpr uint16_t mul4 = 4821, inc4 = 13001;
constexpr uint16_t mask5 = 0x9C63;
constexpr uint16_t mul6 = 10349, inc6 = 7001;
constexpr uint16_t mask7 = 0xB61C;
constexpr uint16_t mul8 = 30133, inc8 = 14001;
// The states after which extra steps follow: 1 for the shift registers
// 3, 5 and 7, 0 for the linear congruential generators 4, 6 and 8.
constexpr uint16_t shifttrigger = 1, lineartrigger = 0;

constexpr size_t cyclebytes = 2 * ngen;

inline uint16_t linear(uint16_t s, uint16_t mul, uint16_t inc) {
  return static_cast<uint16_t>(s * mul + inc);
}

// Branch-free: the low bit decides whether the mask goes in.
inline uint16_t shift(uint16_t s, uint16_t mask) {
  const uint16_t out = static_cast<uint16_t>(0u - (s & 1u));
  return static_cast<uint16_t>((s >> 1) ^ (out & mask));
}

// One word of the transform: the pool word at rr is the keystream word,
// and is replaced by itself XOR the new rr.
inline uint16_t shuffle(uint16_t* pool, uint16_t& rr, uint16_t out) {
  const uint16_t i = rr & poolmask;
  const uint16_t ks = pool[i];
  rr = static_cast<uint16_t>(rr + out);
  pool[i] = static_cast<uint16_t>(ks ^ rr);
  return ks;
}

// Keystream word low byte first, whatever the host's byte order.
inline void xorword(uint8_t* p, uint16_t ks) {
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

}  // namespace

void convbuf(cipherstate& st, uint8_t* buf, size_t count) {
  if (st.next < 0 || st.next >= ngen) {  // never so in use; the plain form defines it
    convbufplain(st, buf, count);
    return;
  }
  size_t k = 0;
  if (st.next != 0) {
    // Finish the cycle an earlier call left open.
    k = cyclebytes - 2 * static_cast<size_t>(st.next);
    if (k > count) k = count;
    convbufplain(st, buf, k);
  }
  if (count - k < cyclebytes) {
    convbufplain(st, buf + k, count - k);
    return;
  }

  uint16_t* const pool = st.pool;
  uint16_t r0, r1, r2, r3, r4, r5, r6, r7, r8, rr;
  const auto load = [&] {
    r0 = st.ri[0], r1 = st.ri[1], r2 = st.ri[2], r3 = st.ri[3], r4 = st.ri[4];
    r5 = st.ri[5], r6 = st.ri[6], r7 = st.ri[7], r8 = st.ri[8];
    rr = st.rr;
  };
  const auto save = [&] {
    st.ri[0] = r0, st.ri[1] = r1, st.ri[2] = r2, st.ri[3] = r3, st.ri[4] = r4;
    st.ri[5] = r5, st.ri[6] = r6, st.ri[7] = r7, st.ri[8] = r8;
    st.rr = rr;
  };
  load();

  for (; count - k >= cyclebytes; k += cyclebytes) {
    const uint16_t s0 = linear(r0, mul0, inc0);
    const uint16_t s1 = shift(r1, mask1);
    const uint16_t s2 = linear(r2, mul2, inc2);
    const uint16_t s3 = shift(r3, mask3);
    const uint16_t s4 = linear(r4, mul4, inc4);
    const uint16_t s5 = shift(r5, mask5);
    const uint16_t s6 = linear(r6, mul6, inc6);
    const uint16_t s7 = shift(r7, mask7);
    const uint16_t s8 = linear(r8, mul8, inc8);
    const bool rare = (r2 == 0) | (s3 == shifttrigger) | (s4 == lineartrigger) | (s5 == shifttrigger) |
                      (s6 == lineartrigger) | (s7 == shifttrigger) | (s8 == lineartrigger);
    if (rare) [[unlikely]] {
      save();
      convbufplain(st, buf + k, cyclebytes);
      load();
      continue;
    }
    // Pool first, data after: the data stores could alias the pool as far
    // as the compiler knows, and would hold up the next pool loads.
    const uint16_t k0 = shuffle(pool, rr, s0);
    const uint16_t k1 = shuffle(pool, rr, s1);
    const uint16_t k2 = shuffle(pool, rr, s2);
    const uint16_t k3 = shuffle(pool, rr, s3);
    const uint16_t k4 = shuffle(pool, rr, s4);
    const uint16_t k5 = shuffle(pool, rr, s5);
    const uint16_t k6 = shuffle(pool, rr, s6);
    const uint16_t k7 = shuffle(pool, rr, s7);
    const uint16_t k8 = shuffle(pool, rr, s8);
    uint8_t* const p = buf + k;
    xorword(p, k0);
    xorword(p + 2, k1);
    xorword(p + 4, k2);
    xorword(p + 6, k3);
    xorword(p + 8, k4);
    xorword(p + 10, k5);
    xorword(p + 12, k6);
    xorword(p + 14, k7);
    xorword(p + 16, k8);
    r0 = s0, r1 = s1, r2 = s2, r3 = s3, r4 = s4, r5 = s5, r6 = s6, r7 = s7, r8 = s8;
  }

  save();
  convbufplain(st, buf + k, count - k);
}
