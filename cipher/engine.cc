// The nine generators, the pool and the transform.
#include "cipher/cipher.h"
#include "cipher/generators.h"

namespace {

// Steps nine 16-bit generators and mixes them with a pool of 2048 words into the keystream.
// initpool derives the generator states and the pool from the seeds, so rs must be ready first.
// After that each word steps one generator in turn and adds it to rr, which picks the pool slot of
// the next word.
uint16_t step(uint16_t s, const generator& g) {
  if (g.shift) {
    const bool out = s & 1;
    s = static_cast<uint16_t>(s >> 1);
    return out ? static_cast<uint16_t>(s ^ g.mul) : s;
  }
  return static_cast<uint16_t>(s * g.mul + g.inc);
}

}  // namespace

uint16_t rn(cipherstate& st, int n) {
  if (n < 0 || n >= ngen) return 0;
  const generator& g = gens[n];
  if (n == doubledgen) {
    // The step that reaches 0 returns the first 0. The next call finds repeat set, clears it and
    // gives the second; the call after that sets repeat again and steps on.
    if (st.ri[n] == 0) {
      if (st.repeat) {
        st.repeat = 0;
        return 0;
      }
      st.repeat = 1;
    }
    return st.ri[n] = step(st.ri[n], g);
  }
  st.ri[n] = step(st.ri[n], g);
  // Landing on the trigger takes the extra steps within this call, so the states between are not
  // returned: generator 3 reaching 1 moves 14 steps on.
  if (g.extra && st.ri[n] == g.trigger)
    for (int k = 0; k < g.extra; k++) rn(st, n);
  return st.ri[n];
}

uint16_t rc9(cipherstate& st) {
  uint16_t sum = 0;
  for (int n = 0; n < ngen; n++) sum = static_cast<uint16_t>(sum + rn(st, n));
  return sum;
}

void initpool(cipherstate& st, const conblock& b) {
  for (int j = 0; j < ngen; j++) {
    st.rc[j] = b.w[j];
    st.ri[j] = static_cast<uint16_t>(st.rs[j] ^ b.w[j]);
    // A shift register at 0 would stay at 0 for good.
    if (st.ri[j] == 0) st.ri[j] = 1;
  }
  st.rr = rc9(st);
  for (int j = 0; j < poolsize; j++) {
    st.rr = static_cast<uint16_t>(st.rr + rn(st, st.next));
    st.pool[j] = st.rr;
    st.next = st.next == ngen - 1 ? 0 : st.next + 1;
  }
  st.rr = rc9(st);
}

void convbufplain(cipherstate& st, uint8_t* buf, size_t count) {
  for (size_t k = 0; k < count; k += 2) {
    // i is kept because rr changes before the write back, which must hit the slot just read.
    const uint16_t i = st.rr & poolmask;
    const uint16_t ks = st.pool[i];
    buf[k] ^= static_cast<uint8_t>(ks & 0xFF);
    if (k + 1 < count) buf[k + 1] ^= static_cast<uint8_t>(ks >> 8);
    st.rr = static_cast<uint16_t>(st.rr + rn(st, st.next));
    st.pool[i] = static_cast<uint16_t>(st.pool[i] ^ st.rr);
    st.next = st.next == ngen - 1 ? 0 : st.next + 1;
  }
}

void skipplain(cipherstate& st, size_t words) {
  for (size_t k = 0; k < words; k++) {
    st.rr = static_cast<uint16_t>(st.rr + rn(st, st.next));
    st.next = st.next == ngen - 1 ? 0 : st.next + 1;
  }
}

void overlayplain(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count) {
  for (size_t k = 0; k < count; k += 2) {
    const uint16_t ks = pool[st.rr & poolmask];
    buf[k] ^= static_cast<uint8_t>(ks & 0xFF);
    if (k + 1 < count) buf[k + 1] ^= static_cast<uint8_t>(ks >> 8);
    st.rr = static_cast<uint16_t>(st.rr + rn(st, st.next));
    st.next = st.next == ngen - 1 ? 0 : st.next + 1;
  }
}

conblock makecon(cipherstate& st, const uint16_t s[ngen]) {
  for (int j = 0; j < ngen; j++) st.ri[j] = s[j];
  // Filling downwards puts the last of the 2048 sums in w[0] and the 2040th in w[8].
  for (int k = poolsize - 1; k >= 0; k--) st.pool[k] = rc9(st);
  conblock b;
  for (int j = 0; j < ngen; j++) b.w[j] = st.pool[j];
  return b;
}

void erase(cipherstate& st) {
  // The terminating zero needs no wipe; rc, next, repeat and keyi keep their values.
  wipe(st.key, keylen);
  wipe(st.rs, sizeof st.rs);
  wipe(st.ri, sizeof st.ri);
  wipe(st.pool, sizeof st.pool);
  wipe(&st.rr, sizeof st.rr);
}

void wipeinteractive(cipherstate& st) {
  wipefill(st.key, keylen, ' ');
  wipe(st.keyi, sizeof st.keyi);
  wipe(st.ri, sizeof st.ri);
  wipe(st.rs, sizeof st.rs);
  wipe(st.pool, sizeof st.pool);
  wipe(&st.rr, sizeof st.rr);
}
