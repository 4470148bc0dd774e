// The fast convbuf against the plain one: same bytes, same state after,
// from every kind of state the engine allows, split into calls any way a
// caller may split a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "testing/keystates.h"
#include "testing/samestate.h"

namespace {

constexpr size_t guardbytes = 8;
constexpr uint8_t guard = 0xA5;

// A generator as the tests need it: enough to walk it backwards, so that a
// start state can be put any number of steps before its trigger.
struct gendesc {
  int n;
  bool shift;
  uint16_t mul;  // multiplier, or the register's mask
  uint16_t inc;
  uint16_t trigger;
};

constexpr gendesc withextras[] = {
    {3, true, 0xE2BB, 0, 1},  {4, false, 4821, 13001, 0}, {5, true, 0x9C63, 0, 1},
    {6, false, 10349, 7001, 0}, {7, true, 0xB61C, 0, 1},  {8, false, 30133, 14001, 0},
};
constexpr gendesc gen2 = {2, false, 23629, 13849, 0};

// The state one step before s.  A linear congruential step is undone with
// the multiplier's inverse modulo 65536.  Each register's mask has its top
// bit set, so the new top bit tells whether the bit shifted out was 1.
uint16_t before(const gendesc& g, uint16_t s) {
  if (g.shift)
    return (s & 0x8000) ? static_cast<uint16_t>(((s ^ g.mul) << 1) | 1) : static_cast<uint16_t>(s << 1);
  uint32_t inv = g.mul;  // Newton's iteration for the inverse of an odd number
  for (int k = 0; k < 5; k++) inv = inv * (2 - g.mul * inv);
  return static_cast<uint16_t>((s - g.inc) * inv);
}

uint16_t stepsbefore(const gendesc& g, uint16_t s, int d) {
  for (int k = 0; k < d; k++) s = before(g, s);
  return s;
}

// Every field random: the engine allows every value of its state.
cipherstate randomstate(std::mt19937& rng) {
  cipherstate st;
  for (uint16_t& w : st.ri) w = static_cast<uint16_t>(rng());
  for (uint16_t& w : st.pool) w = static_cast<uint16_t>(rng());
  st.rr = static_cast<uint16_t>(rng());
  st.next = static_cast<int>(rng() % ngen);
  st.repeat = static_cast<int>(rng() % 2);
  return st;
}

// A state as a conversion has it: random seeds, started from a random
// block, then advanced by `words` plain words.
cipherstate startedstate(std::mt19937& rng, size_t words) {
  cipherstate st = vektest::randomstarted(rng);
  std::vector<uint8_t> skip(2 * words);
  convbufplain(st, skip.data(), skip.size());
  return st;
}

// A state as a program has it: a key text prepared the program's way,
// started from a block, then advanced by `words` plain words.
cipherstate keyedstate(const std::string& text, keyform kf, const conblock& b, size_t words) {
  cipherstate st;
  std::vector<uint8_t> t(text.begin(), text.end());
  standard(t.data(), t.size());
  makekey(st, t.data(), t.size(), kf);
  convkey(st, kf);
  initpool(st, b);
  std::vector<uint8_t> skip(2 * words);
  convbufplain(st, skip.data(), skip.size());
  return st;
}

using vektest::randombytes;

using vektest::samestate;

::testing::AssertionResult samebytes(const std::vector<uint8_t>& fast, const std::vector<uint8_t>& plain) {
  if (fast.size() != plain.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < fast.size(); i++)
    if (fast[i] != plain[i])
      return ::testing::AssertionFailure() << "byte " << i << " of " << fast.size() << ": fast " << int(fast[i])
                                           << ", plain " << int(plain[i]);
  return ::testing::AssertionSuccess();
}

// A pool unlike any a test state has, for overlay to take its words from.
std::vector<uint16_t> otherpool(const cipherstate& st) {
  std::vector<uint16_t> pool(poolsize);
  for (int i = 0; i < poolsize; i++) pool[i] = static_cast<uint16_t>(st.pool[poolsize - 1 - i] * 40503u + 1);
  return pool;
}

// The form under test: set by each test from its parameter.
const keystreamform* form = nullptr;

// Converts data from st with the form under test and with the plain form,
// calling each once per chunk (the chunks must add up to data.size()), and
// compares bytes and end states; the same for overlay, with another pool,
// and for skipwords over as many words.  Each chunk goes in a buffer of
// its own with guard bytes after it, which no form may touch.
::testing::AssertionResult agree(const cipherstate& st, const std::vector<uint8_t>& data,
                                 const std::vector<size_t>& chunks) {
  cipherstate fs = st, ps = st, fo = st, po = st, fk = st, pk = st;
  const std::vector<uint16_t> other = otherpool(st);
  std::vector<uint8_t> fout, pout, foout, poout;
  size_t at = 0;
  for (size_t c : chunks) {
    std::vector<uint8_t> fb(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + c));
    fb.resize(c + guardbytes, guard);
    std::vector<uint8_t> pb = fb, fob = fb, pob = fb;
    form->conv(fs, fb.data(), c);
    convbufplain(ps, pb.data(), c);
    form->overlay(fo, other.data(), fob.data(), c);
    overlayplain(po, other.data(), pob.data(), c);
    form->skip(fk, (c + 1) / 2);
    skipplain(pk, (c + 1) / 2);
    for (size_t g = c; g < c + guardbytes; g++)
      if (fb[g] != guard || pb[g] != guard || fob[g] != guard || pob[g] != guard)
        return ::testing::AssertionFailure() << "a byte past the count of " << c << " was changed";
    fout.insert(fout.end(), fb.begin(), fb.begin() + static_cast<ptrdiff_t>(c));
    pout.insert(pout.end(), pb.begin(), pb.begin() + static_cast<ptrdiff_t>(c));
    foout.insert(foout.end(), fob.begin(), fob.begin() + static_cast<ptrdiff_t>(c));
    poout.insert(poout.end(), pob.begin(), pob.begin() + static_cast<ptrdiff_t>(c));
    at += c;
  }
  if (at != data.size()) return ::testing::AssertionFailure() << "test fault: chunks do not cover the data";
  if (auto r = samebytes(fout, pout); !r) return r << " (convbuf)";
  if (auto r = samestate(fs, ps); !r) return r << " (convbuf)";
  if (auto r = samebytes(foout, poout); !r) return r << " (overlay)";
  if (auto r = samestate(fo, po); !r) return r << " (overlay)";
  if (auto r = samestate(fk, pk); !r) return r << " (skipwords)";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult agree(const cipherstate& st, const std::vector<uint8_t>& data) {
  return agree(st, data, {data.size()});
}

// Even chunks, mostly short, now and then empty or a whole block, and an
// odd last one when the total is odd.
std::vector<size_t> randomchunks(std::mt19937& rng, size_t total) {
  std::vector<size_t> chunks;
  size_t left = total;
  while (left > 0) {
    size_t c;
    switch (rng() % 8) {
      case 0: c = 0; break;
      case 1: c = 16384; break;
      case 2: c = 2 * (rng() % 400); break;
      default: c = 2 * (rng() % 20); break;
    }
    if (c >= left) c = left;  // the last chunk, odd when total is
    chunks.push_back(c);
    left -= c;
  }
  return chunks;
}

// A state d steps before a rare step: a call of 45 cycles and maybe a
// byte, the same bytes in random pieces, and, where the step is close,
// every short call.
void agreesnear(const cipherstate& st, int d, std::mt19937& rng) {
  const std::vector<uint8_t> data = randombytes(rng, 2 * 9 * 45 + rng() % 2);
  EXPECT_TRUE(agree(st, data));
  EXPECT_TRUE(agree(st, data, randomchunks(rng, data.size())));
  if (d <= 3) {
    for (size_t len = 0; len <= 120; len++) EXPECT_TRUE(agree(st, randombytes(rng, len))) << "length " << len;
  }
}

// Each form the build has, run where this processor can run it.
class FastConvbuf : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    form = &keystreamforms[GetParam()];
    if (!form->runs()) GTEST_SKIP() << "this processor cannot run the " << form->name << " form";
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, FastConvbuf, ::testing::Range<size_t>(0, nkeystreamforms),
                         [](const ::testing::TestParamInfo<size_t>& p) { return keystreamforms[p.param].name; });

TEST_P(FastConvbuf, AgreesOnEveryLengthFromEveryEntryPoint) {
  // Every start generator, and every length over the cycle and call
  // boundaries: the head up to the first full cycle, whole cycles, the tail.
  std::mt19937 rng(20261222);
  for (int next = 0; next < ngen; next++) {
    // initpool leaves next at 5.
    cipherstate started = startedstate(rng, static_cast<size_t>((next + ngen - 5) % ngen) + ngen * (rng() % 1000));
    ASSERT_EQ(started.next, next);
    for (size_t len = 0; len <= 400; len++) {
      SCOPED_TRACE(::testing::Message() << "next " << next << " length " << len);
      EXPECT_TRUE(agree(started, randombytes(rng, len)));
      cipherstate any = randomstate(rng);
      any.next = next;
      EXPECT_TRUE(agree(any, randombytes(rng, len)));
    }
  }
}

TEST_P(FastConvbuf, AgreesAroundEachExtraStepTrigger) {
  // The generator's state put d steps before its trigger, so that the
  // trigger falls in the head, in each word of a cycle, across cycle and
  // call boundaries and in the tail; and the state at the trigger, whose
  // next step is an ordinary one.
  std::mt19937 rng(3);
  for (const gendesc& g : withextras) {
    for (int d = -1; d <= 40; d++) {
      const uint16_t at = d >= 0 ? stepsbefore(g, g.trigger, d) : g.trigger;
      for (int next = 0; next < ngen; next++) {
        cipherstate st = randomstate(rng);
        st.ri[g.n] = at;
        st.next = next;
        SCOPED_TRACE(::testing::Message() << "generator " << g.n << " d " << d << " next " << next);
        agreesnear(st, d, rng);
      }
    }
  }
}

TEST_P(FastConvbuf, AgreesAroundGenerator2sDoubledZero) {
  std::mt19937 rng(5);
  for (int repeat = 0; repeat <= 1; repeat++) {
    for (int d = 0; d <= 40; d++) {
      for (int next = 0; next < ngen; next++) {
        cipherstate st = randomstate(rng);
        st.ri[2] = stepsbefore(gen2, 0, d);
        st.repeat = repeat;
        st.next = next;
        SCOPED_TRACE(::testing::Message() << "repeat " << repeat << " d " << d << " next " << next);
        agreesnear(st, d, rng);
      }
    }
  }
}

TEST_P(FastConvbuf, AgreesWhenManyRareStepsMeet) {
  // Every generator with extra steps, and generator 2, reaching its rare
  // step at the same distance: several slow cycles in a row, several in one.
  std::mt19937 rng(7);
  for (int d = 0; d <= 20; d++) {
    for (int skew = 0; skew <= 2; skew++) {
      cipherstate st = randomstate(rng);
      for (const gendesc& g : withextras) st.ri[g.n] = stepsbefore(g, g.trigger, d + skew * (g.n % 3));
      st.ri[2] = stepsbefore(gen2, 0, d);
      SCOPED_TRACE(::testing::Message() << "d " << d << " skew " << skew);
      const std::vector<uint8_t> data = randombytes(rng, 2000 + rng() % 2);
      EXPECT_TRUE(agree(st, data));
      EXPECT_TRUE(agree(st, data, randomchunks(rng, data.size())));
    }
  }
}

TEST_P(FastConvbuf, AgreesWithGeneratorsAtZero) {
  // makecon leaves a zero source word as a zero state: a shift register
  // then stays at 0, generator 2 gives its doubled 0, a linear generator
  // steps to its increment.
  std::mt19937 rng(11);
  const std::vector<std::vector<int>> zeroed = {{1, 3, 5, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {2}, {4, 6, 8}, {3}};
  for (const auto& set : zeroed) {
    for (int repeat = 0; repeat <= 1; repeat++) {
      for (size_t len = 0; len <= 200; len++) {
        cipherstate st = randomstate(rng);
        for (int n : set) st.ri[n] = 0;
        st.repeat = repeat;
        SCOPED_TRACE(::testing::Message() << "zeroed " << set.size() << " repeat " << repeat << " length " << len);
        EXPECT_TRUE(agree(st, randombytes(rng, len)));
      }
    }
  }
}

TEST_P(FastConvbuf, AgreesForAGeneratorNumberOutOfRange) {
  // rn gives 0 for a generator number outside 0..8; no caller leaves next
  // there, but the two forms must not part even then.
  std::mt19937 rng(19);
  for (int next : {-1, 9, 10, 1000}) {
    for (size_t len : {0, 1, 2, 17, 18, 19, 36, 200, 16384}) {
      cipherstate st = randomstate(rng);
      st.next = next;
      SCOPED_TRACE(::testing::Message() << "next " << next << " length " << len);
      EXPECT_TRUE(agree(st, randombytes(rng, len)));
    }
  }
}

TEST_P(FastConvbuf, AgreesAcrossManyConsecutiveBlocks) {
  // 200 blocks step each generator about 180000 times: every generator goes
  // more than twice round its cycle, through each trigger and each doubled
  // 0 of generator 2, at whatever place in a block it falls.
  std::mt19937 rng(13);
  cipherstate fs = startedstate(rng, 0);
  cipherstate ps = fs;
  for (int block = 0; block < 200; block++) {
    const size_t n = block == 199 ? 16383 : 16384;
    std::vector<uint8_t> f = randombytes(rng, n), p = f;
    form->conv(fs, f.data(), n);
    convbufplain(ps, p.data(), n);
    ASSERT_TRUE(samebytes(f, p)) << "block " << block;
    ASSERT_TRUE(samestate(fs, ps)) << "block " << block;
  }
}

TEST_P(FastConvbuf, StreamInChunksMatchesOnePlainCall) {
  // A caller may cut a stream into even pieces of any size, the last piece
  // odd: the bytes are those of one plain call over the whole stream.
  std::mt19937 rng(17);
  for (int run = 0; run < 20; run++) {
    const cipherstate st = startedstate(rng, rng() % 100000);
    const std::vector<uint8_t> data = randombytes(rng, 100000 + rng() % 2);
    const std::vector<size_t> chunks = randomchunks(rng, data.size());
    SCOPED_TRACE(::testing::Message() << "run " << run << ", " << chunks.size() << " chunks");
    EXPECT_TRUE(agree(st, data, chunks));
    cipherstate whole = st;
    std::vector<uint8_t> once = data;
    convbufplain(whole, once.data(), once.size());
    cipherstate fs = st;
    std::vector<uint8_t> streamed = data;
    size_t at = 0;
    for (size_t c : chunks) {
      form->conv(fs, streamed.data() + at, c);
      at += c;
    }
    EXPECT_TRUE(samebytes(streamed, once));
    EXPECT_TRUE(samestate(fs, whole));
  }
}

TEST_P(FastConvbuf, StretchesFromZeroPoolsPutRightMakeOneStream) {
  // A stream cut at even offsets into stretches: the first converted on the
  // true state, each later one from a zero pool at the place skipwords
  // finds for it and then overlaid with the pool its predecessors leave,
  // the pools chained by XOR.  Bytes and end state are those of one plain
  // call, also when triggers and generator 2's doubled 0 fall in the
  // stretches or on their edges.
  std::mt19937 rng(23);
  for (int run = 0; run < 60; run++) {
    cipherstate st = run % 3 == 0 ? randomstate(rng) : startedstate(rng, rng() % 50000);
    if (run % 2 == 1) {
      for (const gendesc& g : withextras) st.ri[g.n] = stepsbefore(g, g.trigger, static_cast<int>(rng() % 3000));
      st.ri[2] = stepsbefore(gen2, 0, static_cast<int>(rng() % 3000));
    }
    const std::vector<uint8_t> data = randombytes(rng, 2 * (rng() % 30000) + rng() % 2);
    std::vector<size_t> cuts = {0, data.size()};
    const size_t stretches = 1 + rng() % 5;
    for (size_t k = 1; k < stretches; k++) cuts.push_back(data.empty() ? 0 : 2 * (rng() % (data.size() / 2 + 1)));
    std::sort(cuts.begin(), cuts.end());
    SCOPED_TRACE(::testing::Message() << "run " << run << ", " << stretches << " stretches of " << data.size());

    cipherstate whole = st;
    std::vector<uint8_t> once = data;
    convbufplain(whole, once.data(), once.size());

    std::vector<uint8_t> cut = data;
    std::vector<cipherstate> at(stretches);  // the state each stretch starts at
    cipherstate walk = st;
    for (size_t k = 0; k < stretches; k++) {
      at[k] = walk;
      form->skip(walk, (cuts[k + 1] - cuts[k] + 1) / 2);
    }
    cipherstate first = st;
    form->conv(first, cut.data(), cuts[1]);
    std::vector<uint16_t> pool(first.pool, first.pool + poolsize);
    cipherstate last = first;
    for (size_t k = 1; k < stretches; k++) {
      cipherstate zero = at[k];
      std::fill(std::begin(zero.pool), std::end(zero.pool), uint16_t{0});
      form->conv(zero, cut.data() + cuts[k], cuts[k + 1] - cuts[k]);
      cipherstate fix = at[k];
      form->overlay(fix, pool.data(), cut.data() + cuts[k], cuts[k + 1] - cuts[k]);
      for (int i = 0; i < poolsize; i++) pool[i] = static_cast<uint16_t>(pool[i] ^ zero.pool[i]);
      last = zero;
    }
    std::copy(pool.begin(), pool.end(), last.pool);
    EXPECT_TRUE(samebytes(cut, once));
    EXPECT_TRUE(samestate(last, whole));
    // skipwords over the whole stream reaches the same generators and rr.
    std::copy(std::begin(whole.pool), std::end(whole.pool), walk.pool);
    EXPECT_TRUE(samestate(walk, whole));
  }
}

TEST_P(FastConvbuf, AgreesAtEveryBufferOffsetForProgramKeys) {
  // Keys prepared as the commands and VekU prepare them, the data at each
  // offset from a 64-byte boundary (the wide forms load and store the data
  // in vectors, masked at the ends), with guard bytes on both sides.
  struct keycase {
    const char* text;
    keyform kf;
    size_t words;  // plain words before the conversion
  };
  const keycase keys[] = {
      {"MORVIK", keyform::command, 0},
      {"a much longer key text, with blanks and punctuation: 0123456789", keyform::command, 5},
      {"MORVIK", keyform::interactive, 1},
      {"x", keyform::interactive, 8 * 9 + 4},
  };
  const size_t lengths[] = {1, 18, 35, 575, 576, 577, 1153, 4099};
  std::mt19937 rng(29);
  for (const keycase& k : keys) {
    conblock b;
    for (uint16_t& w : b.w) w = static_cast<uint16_t>(rng());
    const cipherstate st = keyedstate(k.text, k.kf, b, k.words);
    const std::vector<uint16_t> other = otherpool(st);
    for (size_t offset = 0; offset < 64; offset++) {
      for (size_t len : lengths) {
        SCOPED_TRACE(::testing::Message() << "key \"" << k.text << "\" offset " << offset << " length " << len);
        const std::vector<uint8_t> data = randombytes(rng, len);
        // One region per result: 64 guard bytes, then from a 64-byte
        // boundary `offset` more guard bytes, the data and guard bytes.
        const size_t stride = ((offset + len + guardbytes) / 64 + 2) * 64;
        std::vector<uint8_t> space(4 * stride + 64, guard);
        uint8_t* const base = space.data() + (64 - reinterpret_cast<uintptr_t>(space.data()) % 64);
        uint8_t* at[4];
        for (int r = 0; r < 4; r++) {
          at[r] = base + r * stride + 64 + offset;
          std::copy(data.begin(), data.end(), at[r]);
        }
        cipherstate fs = st, ps = st, fo = st, po = st;
        form->conv(fs, at[0], len);
        convbufplain(ps, at[1], len);
        form->overlay(fo, other.data(), at[2], len);
        overlayplain(po, other.data(), at[3], len);
        for (int r = 0; r < 4; r++) {
          for (size_t g = 1; g <= offset + 64; g++)
            ASSERT_EQ(at[r][-static_cast<ptrdiff_t>(g)], guard) << "before " << r;
          for (size_t g = 0; g < guardbytes; g++) ASSERT_EQ(at[r][len + g], guard) << "after " << r;
        }
        EXPECT_TRUE(samebytes({at[0], at[0] + len}, {at[1], at[1] + len})) << "convbuf";
        EXPECT_TRUE(samestate(fs, ps)) << "convbuf";
        EXPECT_TRUE(samebytes({at[2], at[2] + len}, {at[3], at[3] + len})) << "overlay";
        EXPECT_TRUE(samestate(fo, po)) << "overlay";
      }
    }
  }
}

// The last form this processor runs.
const keystreamform& widest() {
  for (size_t k = nkeystreamforms; k-- > 0;)
    if (keystreamforms[k].runs()) return keystreamforms[k];
  return keystreamforms[0];
}

TEST(KeystreamForms, TheWidestFormThisProcessorRunsIsInUse) {
  EXPECT_TRUE(keystreamforms[0].runs()) << "the first form runs on any processor";
  EXPECT_EQ(&activeform(), &widest()) << "in use: " << activeform().name << ", widest here: " << widest().name;
}

// What a conversion, an overlay and a skip over data in 16 KiB calls leave,
// each from st: the same three for the plain forms and for the entry points.
struct threeruns {
  cipherstate conv, over, skip;
  std::vector<uint8_t> convbytes, overbytes;
};

template <class Conv, class Over, class Skip>
threeruns runthree(const cipherstate& st, const std::vector<uint8_t>& data, const std::vector<uint16_t>& other,
                   Conv conv, Over over, Skip skip) {
  threeruns r{st, st, st, data, data};
  for (size_t at = 0; at < data.size(); at += 16384) {
    const size_t n = std::min<size_t>(16384, data.size() - at);
    conv(r.conv, r.convbytes.data() + at, n);
    over(r.over, other.data(), r.overbytes.data() + at, n);
    skip(r.skip, (n + 1) / 2);
  }
  return r;
}

TEST(KeystreamForms, EachFormChosenInTurnGivesThePlainBytesThroughTheEntryPoints) {
  // convbuf, skipwords and overlay with each form put in use, on the same
  // inputs: the plain bytes and states.  A form this processor cannot run
  // is refused and named.
  std::mt19937 rng(31);
  const cipherstate st = startedstate(rng, 777);
  const std::vector<uint8_t> data = randombytes(rng, 3 * 16384 + 1);
  const std::vector<uint16_t> other = otherpool(st);
  const threeruns plain = runthree(st, data, other, convbufplain, overlayplain, skipplain);
  std::string notrun;
  for (size_t k = 0; k < nkeystreamforms; k++) {
    const keystreamform& f = keystreamforms[k];
    if (!f.runs()) {
      const keystreamform& before = activeform();
      EXPECT_FALSE(chooseform(f)) << f.name;
      EXPECT_EQ(&activeform(), &before) << f.name;
      notrun += std::string(notrun.empty() ? "" : ", ") + f.name;
      continue;
    }
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(chooseform(f));
    ASSERT_EQ(&activeform(), &f);
    threeruns fast = runthree(st, data, other, convbuf, overlay, skipwords);
    EXPECT_TRUE(samebytes(fast.convbytes, plain.convbytes));
    EXPECT_TRUE(samestate(fast.conv, plain.conv));
    EXPECT_TRUE(samebytes(fast.overbytes, plain.overbytes));
    EXPECT_TRUE(samestate(fast.over, plain.over));
    std::copy(std::begin(plain.skip.pool), std::end(plain.skip.pool), fast.skip.pool);
    EXPECT_TRUE(samestate(fast.skip, plain.skip));
  }
  ASSERT_TRUE(chooseform(widest()));
  if (!notrun.empty()) {
    RecordProperty("forms_not_run", notrun);
    std::cout << "forms this processor cannot run, not tested here: " << notrun << "\n";
  }
}
