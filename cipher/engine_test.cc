#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <numeric>
#include <random>
#include <vector>

#include "cipher/cipher.h"

namespace {

// A state ready to convert: seeds from a key text, keystream started from b.
cipherstate started(const char* text, const conblock& b, keyform form = keyform::command) {
  cipherstate st;
  std::vector<uint8_t> t(text, text + strlen(text));
  standard(t.data(), t.size());
  makekey(st, t.data(), t.size(), form);
  convkey(st, form);
  initpool(st, b);
  return st;
}

conblock sampleblock() {
  conblock b;
  for (int j = 0; j < ngen; j++) b.w[j] = static_cast<uint16_t>(0x1357 * (j + 3) ^ 0xBEEF);
  return b;
}

std::vector<uint8_t> randombytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// The length of the cycle generator n settles into from start, its extra
// steps and doubled 0 included; 200000 if it does not close by then.
uint32_t cyclelength(int n, uint16_t start) {
  cipherstate st;
  st.ri[n] = start;
  for (int i = 0; i < 70000; i++) rn(st, n);  // past any lead-in, well inside the cycle
  const uint16_t at = st.ri[n];
  const int atrepeat = st.repeat;
  uint32_t len = 0;
  do {
    rn(st, n);
    len++;
  } while ((st.ri[n] != at || st.repeat != atrepeat) && len < 200000);
  return len;
}

}  // namespace

TEST(Generators, EachReachesItsCycleLength) {
  // Cycle lengths of the nine output sequences, extra steps included.  Being
  // pairwise coprime is what makes the combined period long.
  const uint32_t cycle[ngen] = {65536, 65535, 65537, 65535 - 14, 65536 - 17, 65535 - 38, 65536 - 57, 65535 - 86, 65536 - 89};
  for (int n = 0; n < ngen; n++) EXPECT_EQ(cyclelength(n, 12345), cycle[n]) << "generator " << n;
}

TEST(Generators, EveryStartReachesOneCycleAndTheCyclesArePairwiseCoprime) {
  // The lengths are measured, not taken from a table: from several start
  // states each generator must settle into the same cycle (the extra steps
  // must not split it into several), and the measured lengths must share
  // no factor, or the combined period collapses.  A shift register at 0
  // stays there, so its starts are non-zero.
  const uint16_t starts[] = {1, 2, 0x8000, 12345, 0xFFFF, 0x5A5A};
  uint32_t measured[ngen];
  for (int n = 0; n < ngen; n++) {
    for (size_t s = 0; s < std::size(starts); s++) {
      const uint32_t len = cyclelength(n, starts[s]);
      if (s == 0)
        measured[n] = len;
      else
        EXPECT_EQ(len, measured[n]) << "generator " << n << " from " << starts[s];
    }
  }
  for (int a = 0; a < ngen; a++)
    for (int b = a + 1; b < ngen; b++)
      EXPECT_EQ(std::gcd(measured[a], measured[b]), 1u) << a << ": " << measured[a] << ", " << b << ": " << measured[b];
}

TEST(Generators, GeneratorTwoGivesZeroTwice) {
  cipherstate st;
  // Predecessor of 0: p * 23629 + 13849 == 0 (mod 65536).
  uint16_t p = 0;
  for (uint32_t x = 0; x < 65536; x++)
    if (static_cast<uint16_t>(x * 23629u + 13849u) == 0) p = static_cast<uint16_t>(x);
  st.ri[2] = p;
  st.repeat = 1;
  EXPECT_EQ(rn(st, 2), 0);
  EXPECT_EQ(rn(st, 2), 0);
  EXPECT_EQ(rn(st, 2), 13849);
  EXPECT_EQ(st.repeat, 1);
  // Counted over a whole cycle: exactly two zeros.
  int zeros = 0;
  for (int i = 0; i < 65537; i++) zeros += rn(st, 2) == 0;
  EXPECT_EQ(zeros, 2);
}

TEST(Generators, ExtraStepsFollowTheTrigger) {
  // Shift register 3 reaching state 1 takes 14 more steps in the same call.
  cipherstate a, b;
  // Predecessor of 1 for a right shift with mask 0xE2BB: 1 = (p >> 1) ^ (p & 1 ? mask : 0).
  uint16_t p = 0;
  for (uint32_t x = 1; x < 65536; x++) {
    uint16_t s = static_cast<uint16_t>(x >> 1);
    if (x & 1) s ^= 0xE2BB;
    if (s == 1) p = static_cast<uint16_t>(x);
  }
  a.ri[3] = p;
  const uint16_t got = rn(a, 3);
  b.ri[3] = 1;
  uint16_t expect = 1;
  for (int i = 0; i < 14; i++) expect = rn(b, 3);
  EXPECT_EQ(got, expect);
  EXPECT_EQ(a.ri[3], b.ri[3]);
}

TEST(Generators, OutOfRangeGivesZeroAndChangesNothing) {
  cipherstate st;
  for (int j = 0; j < ngen; j++) st.ri[j] = static_cast<uint16_t>(j + 100);
  const cipherstate before = st;
  EXPECT_EQ(rn(st, -1), 0);
  EXPECT_EQ(rn(st, 9), 0);
  EXPECT_EQ(memcmp(st.ri, before.ri, sizeof st.ri), 0);
  EXPECT_EQ(st.repeat, before.repeat);
}

TEST(Generators, Rc9SumsOneStepOfEach) {
  cipherstate a;
  for (int j = 0; j < ngen; j++) a.ri[j] = static_cast<uint16_t>(j * 7919 + 1);
  cipherstate b = a;
  uint16_t sum = 0;
  for (int n = 0; n < ngen; n++) sum = static_cast<uint16_t>(sum + rn(b, n));
  EXPECT_EQ(rc9(a), sum);
  EXPECT_EQ(memcmp(a.ri, b.ri, sizeof a.ri), 0);
  EXPECT_EQ(a.next, 0);
}

TEST(Initpool, LeavesNextAtFiveAndCopiesTheBlock) {
  const conblock b = sampleblock();
  cipherstate st = started("key", b);
  EXPECT_EQ(st.next, 5);
  EXPECT_EQ(memcmp(st.rc, b.w, sizeof st.rc), 0);
}

TEST(Initpool, ABlockWordEqualToItsSeedStartsTheGeneratorAtOne) {
  // Seeds equal to the block and seeds one off from it both start every
  // generator at state 1, so the pools agree.
  conblock b = sampleblock();
  cipherstate a, c;
  for (int j = 0; j < ngen; j++) {
    a.rs[j] = b.w[j];
    c.rs[j] = static_cast<uint16_t>(b.w[j] ^ 1);
  }
  initpool(a, b);
  initpool(c, b);
  EXPECT_EQ(memcmp(a.pool, c.pool, sizeof a.pool), 0);
  EXPECT_EQ(a.rr, c.rr);
}

TEST(Convbuf, RoundTripsForEvenAndOddCounts) {
  const conblock b = sampleblock();
  for (size_t n : {0u, 1u, 2u, 3u, 17u, 18u, 16383u, 16384u}) {
    const std::vector<uint8_t> plain = randombytes(n, static_cast<unsigned>(n));
    std::vector<uint8_t> data = plain;
    cipherstate enc = started("round trip", b);
    convbuf(enc, data.data(), n);
    if (n >= 16) {
      EXPECT_NE(data, plain) << n;
    }
    cipherstate dec = started("round trip", b);
    convbuf(dec, data.data(), n);
    EXPECT_EQ(data, plain) << n;
  }
}

TEST(Convbuf, SplitEqualsWholeAcrossBlocks) {
  const conblock b = sampleblock();
  const size_t total = 3 * 16384 + 5;
  const std::vector<uint8_t> plain = randombytes(total, 7);
  std::vector<uint8_t> whole = plain;
  cipherstate w = started("split", b);
  convbuf(w, whole.data(), total);

  for (size_t piece : {2u, 16384u, 1000u}) {
    std::vector<uint8_t> parts = plain;
    cipherstate s = started("split", b);
    for (size_t at = 0; at < total; at += piece) convbuf(s, parts.data() + at, std::min(piece, total - at));
    EXPECT_EQ(parts, whole) << piece;
  }
}

TEST(Convbuf, KeystreamDoesNotDependOnTheData) {
  const conblock b = sampleblock();
  const std::vector<uint8_t> data = randombytes(999, 3);
  std::vector<uint8_t> zeros(999, 0), mixed = data;
  cipherstate a = started("independent", b), c = started("independent", b);
  convbuf(a, zeros.data(), zeros.size());
  convbuf(c, mixed.data(), mixed.size());
  for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(mixed[i], data[i] ^ zeros[i]) << i;
}

TEST(Convbuf, OddCountLeavesTheNextByteAlone) {
  std::vector<uint8_t> buf(8, 0xAA);
  cipherstate st = started("odd", sampleblock());
  convbuf(st, buf.data(), 5);
  EXPECT_EQ(buf[5], 0xAA);
}

TEST(Convbuf, KeyFormsDifferOnlyWhereASeedIsZero) {
  const conblock b = sampleblock();
  auto keystream = [&](const cipherstate& keyedstate) {
    cipherstate st = keyedstate;
    initpool(st, b);
    std::vector<uint8_t> x(64, 0);
    convbuf(st, x.data(), x.size());
    return x;
  };
  auto prepared = [](const char* text, keyform form) {
    cipherstate st;
    std::vector<uint8_t> t(text, text + strlen(text));
    standard(t.data(), t.size());
    makekey(st, t.data(), t.size(), form);
    convkey(st, form);
    return st;
  };
  // No zero seed: the forms give one keystream.
  const cipherstate c = prepared("same key", keyform::command), i = prepared("same key", keyform::interactive);
  EXPECT_EQ(keystream(c), keystream(i));

  // "ABCDEP@@" makes rs[2] zero: 1 in the commands, 0 in VekU, and the
  // keystreams part.  With VekU's zero seed put to 1 they meet again, so
  // the zero seed is the whole difference.
  const cipherstate zc = prepared("abcdeP@@", keyform::command), zi = prepared("abcdeP@@", keyform::interactive);
  ASSERT_EQ(zi.rs[2], 0);
  ASSERT_EQ(zc.rs[2], 1);
  for (int j = 0; j < ngen; j++) {
    if (j != 2) {
      EXPECT_EQ(zc.rs[j], zi.rs[j]) << j;
    }
  }
  EXPECT_NE(keystream(zc), keystream(zi));
  cipherstate mended = zi;
  mended.rs[2] = 1;
  EXPECT_EQ(keystream(zc), keystream(mended));
}

TEST(Makecon, ZeroSourceWordsAsTheGeneratorsDefineThem) {
  // From all-zero states the shift registers stay at 0, generator 2 gives 0
  // (repeat set) or 13849 (repeat clear), and each linear congruential
  // generator steps to its increment: the first sum is known.
  const uint16_t zero[ngen] = {};
  for (int rep : {1, 0}) {
    cipherstate st;
    st.repeat = rep;
    makecon(st, zero);
    EXPECT_EQ(st.pool[2047], static_cast<uint16_t>(6925 + 13001 + 7001 + 14001 + (rep ? 0 : 13849))) << rep;
    EXPECT_EQ(st.ri[1], 0);
    EXPECT_EQ(st.ri[3], 0);
    EXPECT_EQ(st.ri[5], 0);
    EXPECT_EQ(st.ri[7], 0);
  }
}

TEST(Makecon, ResultIsTheLastNineSumsAndLeavesRrAndNext) {
  cipherstate st;
  st.rr = 4242;
  st.next = 3;
  uint16_t src[ngen];
  for (int j = 0; j < ngen; j++) src[j] = static_cast<uint16_t>(1000 + j);
  cipherstate ref = st;
  const conblock b = makecon(st, src);
  for (int j = 0; j < ngen; j++) ref.ri[j] = src[j];
  uint16_t sums[2048];
  for (int k = 0; k < 2048; k++) sums[k] = rc9(ref);
  for (int j = 0; j < ngen; j++) {
    EXPECT_EQ(b.w[j], sums[2047 - j]) << j;
    EXPECT_EQ(st.pool[j], b.w[j]);
  }
  EXPECT_EQ(st.rr, 4242);
  EXPECT_EQ(st.next, 3);
}

TEST(Makecon, ChainDependsOnlyOnTheBlock) {
  // The next block after an encipherment comes from rc alone.
  const conblock b = sampleblock();
  cipherstate a = started("one key", b), c = started("another key", b);
  std::vector<uint8_t> buf(100, 0);
  convbuf(a, buf.data(), buf.size());
  const conblock na = makecon(a, a.rc), nc = makecon(c, c.rc);
  EXPECT_EQ(na, nc);
  EXPECT_NE(na, b);
}

TEST(Erase, WipesKeyMaterial) {
  cipherstate st = started("wipe me", sampleblock());
  st.rc[0] = 77;
  erase(st);
  for (int i = 0; i < keylen; i++) EXPECT_EQ(st.key[i], 0);
  for (int j = 0; j < ngen; j++) {
    EXPECT_EQ(st.rs[j], 0);
    EXPECT_EQ(st.ri[j], 0);
  }
  for (uint16_t p : st.pool) ASSERT_EQ(p, 0);
  EXPECT_EQ(st.rr, 0);
  EXPECT_EQ(st.rc[0], 77);

  cipherstate u = started("wipe me", sampleblock(), keyform::interactive);
  wipeinteractive(u);
  for (int i = 0; i < keylen; i++) EXPECT_EQ(u.key[i], ' ');
  for (uint16_t k : u.keyi) EXPECT_EQ(k, 0);
  for (uint16_t p : u.pool) ASSERT_EQ(p, 0);
  EXPECT_EQ(u.rr, 0);
}
