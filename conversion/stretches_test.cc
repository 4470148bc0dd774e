// A chunk's keystream spread over a crew must give the bytes and the state
// of one plain pass over the whole stream: for every number of stretches,
// every form of the keystream, chunks of every kind of size, any buffer
// offset, and rare generator steps at and around the stretch edges.  The
// suite's name starts with Blockloop so that the threaded run under the
// thread sanitizer takes it in.
#include "conversion/stretches.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/generators.h"
#include "testing/keystates.h"
#include "testing/samestate.h"

namespace {

using bytes = std::vector<uint8_t>;

using vektest::randombytes;
using vektest::randomstarted;

// The generators with rare steps: an extra-step trigger, or generator 2's
// doubled 0.
struct raregen {
  int n;
  uint16_t at;  // the state the rare step comes after
};

std::vector<raregen> raregens() {
  std::vector<raregen> r;
  for (int n = 0; n < ngen; n++)
    if (n == doubledgen)
      r.push_back({n, 0});
    else if (gens[n].extra != 0)
      r.push_back({n, gens[n].trigger});
  return r;
}

uint16_t forward(const generator& g, uint16_t s) {
  if (g.shift) return (s & 1) ? static_cast<uint16_t>((s >> 1) ^ g.mul) : static_cast<uint16_t>(s >> 1);
  return static_cast<uint16_t>(s * g.mul + g.inc);
}

// One step back: a shift register's masks have the top bit set, which
// tells whether a 1 was shifted out; a linear generator's multiplier is odd.
uint16_t back(const generator& g, uint16_t s) {
  if (g.shift) return (s & 0x8000) ? static_cast<uint16_t>(((s ^ g.mul) << 1) | 1) : static_cast<uint16_t>(s << 1);
  uint32_t inv = g.mul;
  for (int k = 0; k < 5; k++) inv = inv * (2 - g.mul * inv);
  return static_cast<uint16_t>((s - g.inc) * inv);
}

// The steps generator r.n takes in the first `words` words from next = 0:
// at words r.n, r.n + 9, ...
size_t stepsin(const raregen& r, size_t words) {
  return words <= static_cast<size_t>(r.n) ? 0 : (words - static_cast<size_t>(r.n) + 8) / 9;
}

// With next at 0, sets generator r.n's state so that its first step at or
// after word w is rare: the one that lands on a trigger, or the one that
// starts from generator 2's 0.
void rareat(cipherstate& st, const raregen& r, size_t w) {
  uint16_t s = r.at;
  const size_t backs = stepsin(r, w) + (r.n == doubledgen ? 0 : 1);
  for (size_t k = 0; k < backs; k++) s = back(gens[r.n], s);
  st.ri[r.n] = s;
}

// Whether the generator's rare step comes at a word from w on, before the
// 9 words from there are through: its state and repeat are those of plain
// steps over the words before w, and are not over the words to w + 9.
::testing::AssertionResult rarecomesat(const cipherstate& from, const raregen& r, size_t w) {
  const auto plain = [&](size_t words) {
    uint16_t s = from.ri[r.n];
    for (size_t k = 0; k < stepsin(r, words); k++) s = forward(gens[r.n], s);
    return s;
  };
  const auto differs = [&](size_t words) {
    cipherstate st = from;
    skipplain(st, words);
    return st.ri[r.n] != plain(words) || (r.n == doubledgen && st.repeat != from.repeat);
  };
  if (differs(w)) return ::testing::AssertionFailure() << "generator " << r.n << " steps rarely before word " << w;
  if (!differs(w + 9)) return ::testing::AssertionFailure() << "generator " << r.n << " steps plainly after word " << w;
  return ::testing::AssertionSuccess();
}


::testing::AssertionResult same(const bytes& got, const bytes& want, const cipherstate& st, const cipherstate& ref) {
  for (size_t i = 0; i < want.size(); i++)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "byte " << i << " of " << want.size() << ": " << int(got[i]) << ", plain "
                                           << int(want[i]);
  return vektest::samestate(st, ref);
}

struct crewcase {
  const char* what;
  std::vector<size_t> chunks;
  size_t offset;  // of the data in its buffer
  // Tells each call the next chunk's size wrongly, so that every plan
  // made ahead is for a chunk that does not come.
  bool wrongnext = false;
  // For each chunk, whether the next one's size is told ('y'): it is not
  // ('n') when the next chunk is not read yet, and the crew then cuts
  // the chunks to come into fewer stretches.
  const char* told = nullptr;
};

const crewcase cases[] = {
    {"one small chunk, converted alone", {1000}, 0},
    {"below the smallest chunk that is cut", {stretchminbytes - 2}, 3},
    {"the smallest chunk that is cut", {stretchminbytes}, 0},
    {"an odd end after whole chunks", {262144, 262144, stretchminbytes + 1}, 1},
    {"chunks of every size in turn", {262144, 70000, 1000, 262144, 131072, 99999}, 7},
    {"an odd chunk alone", {stretchminbytes + 17}, 63},
    {"plans made ahead for chunks that do not come", {262144, 100000, 262144, 70001}, 5, true},
    {"many chunks the generators run through", std::vector<size_t>(24, 262144), 2},
    {"fewer stretches while the input is slower, then more",
     std::vector<size_t>(14, 262144),
     4,
     false,
     "nnnnnyyyynynyy"},
    {"a small chunk among fewer stretches", {262144, 262144, 1000, 262144, 262144, 262144}, 0, false, "nyyyyy"},
};

// Converts the chunks with n stretches (1: on this thread alone) and
// compares with one plain pass over all of them.
::testing::AssertionResult crewagrees(unsigned n, const cipherstate& from, const crewcase& k, std::mt19937& rng) {
  size_t total = 0;
  for (size_t c : k.chunks) total += c;
  const bytes data = randombytes(rng, total);
  cipherstate ref = from;
  bytes want = data;
  convbufplain(ref, want.data(), want.size());

  crew* cr = n >= 2 ? startcrew(n) : nullptr;
  if (n >= 2 && cr == nullptr) return ::testing::AssertionFailure() << "no crew of " << n;
  cipherstate st = from;
  bytes buffer(k.offset + total);
  std::memcpy(buffer.data() + k.offset, data.data(), total);
  size_t at = 0;
  for (size_t i = 0; i < k.chunks.size(); i++) {
    const size_t c = k.chunks[i];
    size_t nextn = i + 1 < k.chunks.size() ? k.chunks[i + 1] : 0;
    if (k.wrongnext) nextn = nextn == 262144 ? 131072 : 262144;
    if (k.told != nullptr && k.told[i] == 'n') nextn = 0;
    if (cr != nullptr)
      crewconvert(*cr, st, buffer.data() + k.offset + at, c, nextn, nextn > 0);
    else
      convbuf(st, buffer.data() + k.offset + at, c);
    at += c;
  }
  endcrew(cr);
  return same(bytes(buffer.begin() + static_cast<ptrdiff_t>(k.offset), buffer.end()), want, st, ref);
}

// Each form of the keystream this processor runs; the crew uses whichever
// is in use.
class BlockloopStretches : public ::testing::TestWithParam<size_t> {
 protected:
  const keystreamform* saved = &activeform();
  void SetUp() override {
    const keystreamform& f = keystreamforms[GetParam()];
    if (!chooseform(f)) GTEST_SKIP() << "this processor cannot run the " << f.name << " form";
  }
  void TearDown() override { chooseform(*saved); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, BlockloopStretches, ::testing::Range<size_t>(0, nkeystreamforms),
                         [](const ::testing::TestParamInfo<size_t>& p) { return keystreamforms[p.param].name; });

TEST_P(BlockloopStretches, EveryCutGivesThePlainBytes) {
  std::mt19937 rng(20261225);
  for (const crewcase& k : cases) {
    for (unsigned n = 1; n <= 4; n++) {
      SCOPED_TRACE(::testing::Message() << k.what << ", " << n << " stretches");
      EXPECT_TRUE(crewagrees(n, randomstarted(rng), k, rng));
    }
  }
}

TEST_P(BlockloopStretches, RareStepsAtTheEdgesOfStretches) {
  // Each generator's trigger (generator 2's doubled 0, with repeat set and
  // not) put on each word from just before to just after each place where
  // a stretch starts, in a chunk cut into 2, 3 and 4 stretches (the first
  // chunk of a crew is cut evenly), then in the chunk after it.
  std::mt19937 rng(29);
  const size_t chunk = 2 * stretchminbytes + 10;
  const crewcase k = {"two chunks", {chunk, chunk}, 0};
  for (unsigned n = 2; n <= 4; n++) {
    const uint32_t even[maxstretches] = {evenweight, evenweight, evenweight, evenweight};
    size_t at[maxstretches + 1];
    cutstretches(even, n, chunk, at);
    for (unsigned edge = 1; edge < n; edge++) {
      const size_t w = at[edge] / 2;
      for (const raregen& g : raregens()) {
        for (size_t d : {w - 10, w - 9, w - 1, w, w + 1, w + 8, w + chunk / 2}) {
          for (int repeat : {0, 1}) {
            if (repeat == 0 && g.n != doubledgen) continue;
            cipherstate st = randomstarted(rng);
            st.next = 0;
            st.repeat = repeat;
            rareat(st, g, d);
            SCOPED_TRACE(::testing::Message() << n << " stretches, generator " << g.n << " at word " << d
                                              << ", edge at " << w << ", repeat " << repeat);
            ASSERT_TRUE(rarecomesat(st, g, d));
            EXPECT_TRUE(crewagrees(n, st, k, rng));
          }
        }
      }
    }
  }
}

TEST_P(BlockloopStretches, ManyRareStepsInOneChunk) {
  // All of them at once, in the first stretch, the last, and across an edge.
  std::mt19937 rng(31);
  const crewcase k = {"one chunk", {262144}, 9};
  for (unsigned n = 2; n <= 4; n++) {
    const uint32_t even[maxstretches] = {evenweight, evenweight, evenweight, evenweight};
    size_t at[maxstretches + 1];
    cutstretches(even, n, k.chunks[0], at);
    for (size_t w : {size_t{5}, size_t{131072 / 2}, at[1] / 2 - 20, size_t{131072 - 40}}) {
      cipherstate st = randomstarted(rng);
      st.next = 0;
      for (const raregen& g : raregens()) {
        rareat(st, g, w + static_cast<size_t>(g.n));
        ASSERT_TRUE(rarecomesat(st, g, w + static_cast<size_t>(g.n)));
      }
      SCOPED_TRACE(::testing::Message() << n << " stretches, rare steps near word " << w);
      EXPECT_TRUE(crewagrees(n, st, k, rng));
    }
  }
}

TEST(BlockloopStretchCuts, EvenStartsCoveringTheChunk) {
  // Even weights, one stretch given next to nothing or the most, weights
  // in a row, a crew's bounds at either end.
  const std::vector<std::vector<uint32_t>> weightings = {
      {evenweight, evenweight, evenweight, evenweight, evenweight, evenweight, evenweight, evenweight},
      {leastweight, mostweight, evenweight, evenweight, leastweight, mostweight, evenweight, leastweight},
      {mostweight, leastweight, leastweight, leastweight, leastweight, leastweight, leastweight, leastweight},
      {1, 2, 3, 4, 5, 6, 7, 8},
  };
  for (const auto& weight : weightings) {
    for (unsigned n = 2; n <= maxstretches; n++) {
      for (size_t b : {size_t{0}, size_t{1}, size_t{2}, stretchminbytes, stretchminbytes + 1, size_t{262144},
                       size_t{99999}, size_t{5} << 30}) {
        SCOPED_TRACE(::testing::Message() << n << " stretches of " << b << ", weights from " << weight[0]);
        size_t at[maxstretches + 1];
        cutstretches(weight.data(), n, b, at);
        EXPECT_EQ(at[0], 0u);
        EXPECT_EQ(at[n], b);
        uint64_t total = 0;
        for (unsigned k = 0; k < n; k++) total += weight[k];
        for (unsigned k = 1; k <= n; k++) {
          if (k < n) {
            EXPECT_EQ(at[k] % 2, 0u);
          }
          EXPECT_LE(at[k - 1], at[k]);
          // Each its weight's part of the chunk, to within a word.
          const double want = static_cast<double>(b) * weight[k - 1] / static_cast<double>(total);
          EXPECT_NEAR(static_cast<double>(at[k] - at[k - 1]), want, 4.0);
        }
      }
    }
  }
}

TEST(BlockloopStretchCuts, ProcessorsAllowed) {
  // One processor is left to the reader and the writer; fewer stretches
  // than pay are none.
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> mine;
  for (int i = 0; i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &saved)) mine.push_back(i);
  const struct {
    size_t cpus;
    unsigned stretches;
  } cases[] = {{1, 1}, {2, 1}, {fewestpaying, 1}, {fewestpaying + 1, fewestpaying},
               {mostgiven + 1, mostgiven}, {mostgiven + 3, mostgiven}};
  for (const auto& k : cases) {
    if (k.cpus > mine.size()) {
      std::printf("%zu processors are not here: not tried\n", k.cpus);
      continue;
    }
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < k.cpus; i++) CPU_SET(mine[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(stretchesallowed(), k.stretches) << "on " << k.cpus << " processors";
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(startcrew(1), nullptr);
  EXPECT_EQ(startcrew(maxstretches + 1), nullptr);
}
