/*
 * Checks the way from key text to short key to seeds against values reached by other means: direct
 * sums, a 48-bit join and small worked keys. standard, makekey and convkey run in that order, each
 * working on what the one before left; some tests skip standard to feed chosen bytes. makekey
 * folds a long text in place, and its command form wipes the text too, so a text that is needed
 * again is copied first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Taken by count, not up to a 0, so a 0 left inside the key would show in a comparison.
std::string shortkey(const cipherstate& st) { return std::string(reinterpret_cast<const char*>(st.key), keylen); }

// The short key of a text, as the commands make it.
std::string shortkeyof(std::string text, keyform form = keyform::command) {
  cipherstate st;
  std::vector<uint8_t> t = bytes(text);
  standard(t.data(), t.size());
  makekey(st, t.data(), t.size(), form);
  return shortkey(st);
}

// Joins eight six-bit values into 48 bits and cuts them into three words:
// the seeds of one group, computed without the word formulas.
void groupwords(const uint16_t* k, uint16_t* out) {
  uint64_t v = 0;
  // Eight shifts by six leave k[0] on top, so out[0] is k[0], k[1] and the upper four bits of
  // k[2].
  for (int i = 0; i < 8; i++) v = (v << 6) | k[i];
  out[0] = static_cast<uint16_t>(v >> 32);
  out[1] = static_cast<uint16_t>(v >> 16);
  out[2] = static_cast<uint16_t>(v);
}

}  // namespace

// 0x80 shows why the order of the steps matters: without bit 7 it is 0, which moves up to 0x20,
// and only then does the blank become 0x2F, the slash.
TEST(Standard, MapsExamples) {
  struct {
    uint8_t in, out;
  } cases[] = {{'a', 'A'}, {'`', '@'}, {'{', '['}, {0x7F, '_'}, {0x09, ')'}, {0xE1, 'A'},
               {0x80, '/'}, {' ', '/'}, {0x00, '/'}, {'Z', 'Z'}, {'!', '!'}, {0xA0, '/'}};
  for (auto c : cases) {
    uint8_t b = c.in;
    standard(&b, 1);
    EXPECT_EQ(b, c.out) << "input " << int(c.in);
  }
}

// The lower bound is 0x21, not 0x20, because a blank turns into a slash.
TEST(Standard, EveryByteLandsInAlphabetAndIsIdempotent) {
  for (int c = 0; c < 256; c++) {
    uint8_t b = static_cast<uint8_t>(c);
    standard(&b, 1);
    EXPECT_GE(b, 0x21);
    EXPECT_LE(b, 0x5F);
    const uint8_t once = b;
    standard(&b, 1);
    EXPECT_EQ(b, once);
    // Case, bit 7 and backquote/at are folded together.
    uint8_t hi = static_cast<uint8_t>(c ^ 0x80);
    standard(&hi, 1);
    EXPECT_EQ(hi, once);
  }
}

// Unused positions are still 0 after the sums; makekey fills them with 0x20, which standard turns
// into a slash, just as it does a typed blank.
TEST(Makekey, ShortTextsArePaddedWithSlashes) {
  EXPECT_EQ(shortkeyof(""), std::string(24, '/'));
  EXPECT_EQ(shortkeyof("abc"), "ABC" + std::string(21, '/'));
  EXPECT_EQ(shortkeyof("a b"), "A/B" + std::string(21, '/'));
  const std::string t23 = "ABCDEFGHIJKLMNOPQRSTUVW";
  EXPECT_EQ(shortkeyof(t23), t23 + "/");
  const std::string t24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  EXPECT_EQ(shortkeyof(t24), t24);
}

TEST(Makekey, FoldsLongTexts) {
  // For n > 24 character i of the folded text is the sum of T[0..i] for
  // i < 24 and the sum of T[i..n-1] for i >= 24; key[k] sums the folded
  // characters at positions k, k+24, ... and is then blank-filled and put
  // in standard form again.
  for (size_t n : {25u, 26u, 47u, 48u, 49u, 100u, 255u, 1000u}) {
    std::vector<uint8_t> t(n);
    // Stays within 0x21 to 0x5F, the range of standard form, so standard need not be called first.
    for (size_t i = 0; i < n; i++) t[i] = static_cast<uint8_t>(0x21 + (i * 37 + n) % 63);
    std::vector<uint8_t> expect(keylen, 0);
    for (size_t i = 0; i < n; i++) {
      unsigned sum = 0;
      if (i < 24)
        for (size_t j = 0; j <= i; j++) sum += t[j];
      else
        for (size_t j = i; j < n; j++) sum += t[j];
      expect[i % 24] = static_cast<uint8_t>(expect[i % 24] + sum);
    }
    for (uint8_t& e : expect)
      if (e == 0) e = 0x20;
    standard(expect.data(), expect.size());

    cipherstate st;
    std::vector<uint8_t> copy = t;
    makekey(st, copy.data(), n, keyform::interactive);
    EXPECT_EQ(shortkey(st), std::string(expect.begin(), expect.end())) << "n=" << n;
    // makekey clears the whole array but fills only the first 24 places, so the byte behind them
    // stays 0.
    EXPECT_EQ(st.key[24], 0);
  }
}

// With 25 characters the tail is one character and stays as it is: key[0] is 'A' + 'Y' = 65 + 89 =
// 0x9A, which loses bit 7 to give 0x1A and moves up to 0x3A, a colon.
TEST(Makekey, TwentyFiveAndTwentySixAsWorkedOut) {
  std::vector<uint8_t> t(26);
  for (size_t i = 0; i < t.size(); i++) t[i] = static_cast<uint8_t>('A' + i % 26);
  auto run = [&](size_t n) {
    cipherstate st;
    std::vector<uint8_t> c(t.begin(), t.begin() + static_cast<long>(n));
    makekey(st, c.data(), n, keyform::command);
    return st;
  };
  // What makekey does to one position once the sums are complete: cut to a byte, fill a 0, then
  // standard form.
  auto finish = [](unsigned v) {
    uint8_t b = static_cast<uint8_t>(v);
    if (b == 0) b = 0x20;
    standard(&b, 1);
    return b;
  };
  auto prefix = [&](size_t k) {
    unsigned s = 0;
    for (size_t j = 0; j <= k; j++) s += t[j];
    return s;
  };
  cipherstate s25 = run(25);
  EXPECT_EQ(s25.key[0], finish(t[0] + t[24]));
  for (size_t k = 1; k < 24; k++) EXPECT_EQ(s25.key[k], finish(prefix(k))) << k;

  cipherstate s26 = run(26);
  // The tail folds from its end, so position 24 holds t[24] + t[25] and position 25 just t[25];
  // they land on key[0] and key[1].
  EXPECT_EQ(s26.key[0], finish(t[0] + t[24] + t[25]));
  EXPECT_EQ(s26.key[1], finish(t[0] + t[1] + t[25]));
  for (size_t k = 2; k < 24; k++) EXPECT_EQ(s26.key[k], finish(prefix(k))) << k;
}

// The two sums reach the slash by different ways: 0 is filled with 0x20 first, while 0x80 passes
// the fill and becomes 0 only when standard drops bit 7.
TEST(Makekey, DistributionSumOfZeroOr0x80BecomesSlash) {
  // Two characters 24 apart add up in one key position.
  for (uint8_t second : {uint8_t(0xC0), uint8_t(0x40)}) {  // 0x40 + 0xC0 = 0, 0x40 + 0x40 = 0x80
    cipherstate st;
    std::vector<uint8_t> v(25, 'A');
    v[0] = 0x40;
    v[24] = second;  // not standard form on purpose: makekey adds raw bytes
    makekey(st, v.data(), 25, keyform::command);
    EXPECT_EQ(st.key[0], '/') << int(second);
  }
}

TEST(Makekey, CommandFormWipesTheTextInteractiveKeepsIt) {
  std::vector<uint8_t> a = bytes("SOME KEY TEXT THAT IS LONGER THAN 24");
  std::vector<uint8_t> b = a;
  cipherstate sa, sb;
  makekey(sa, a.data(), a.size(), keyform::command);
  makekey(sb, b.data(), b.size(), keyform::interactive);
  EXPECT_EQ(shortkey(sa), shortkey(sb));
  for (uint8_t c : a) EXPECT_EQ(c, 0);
  // Folding has changed the later bytes of b, but its running sums start at index 1, so b[0] is
  // still 'S'.
  EXPECT_NE(b[0], 0);
}

TEST(Makekey, EquivalentTextsGiveTheSameKeyAndSeeds) {
  // 0xCD is 'M' and 0xA0 a blank, both with bit 7 set.
  const char* variants[] = {"my secret key", "MY SECRET KEY", "My/Secret/Key", "\xCDy\xA0secret key"};
  std::string refkey = shortkeyof(variants[0]);
  for (const char* v : variants) EXPECT_EQ(shortkeyof(v), refkey) << v;
  EXPECT_EQ(shortkeyof("`ABC"), shortkeyof("@abc"));
}

TEST(Convkey, SeedsAreTheSixBitValuesCutIntoWords) {
  for (std::string text : {"", "abc", "THE QUICK BROWN FOX JUMPS", "0123456789?>=<;:!\"#$%&'()*+,-./"}) {
    cipherstate st;
    std::vector<uint8_t> t = bytes(text);
    standard(t.data(), t.size());
    makekey(st, t.data(), t.size(), keyform::interactive);
    // The interactive form leaves a zero seed as it is, so the seeds can be compared with the
    // plain 48-bit cut.
    convkey(st, keyform::interactive);
    for (int g = 0; g < 3; g++) {
      uint16_t k[8], w[3];
      for (int i = 0; i < 8; i++) k[i] = st.key[8 * g + i] & 0x3F;
      groupwords(k, w);
      for (int j = 0; j < 3; j++) EXPECT_EQ(st.rs[3 * g + j], w[j]) << text << " g=" << g << " j=" << j;
    }
  }
}

// X, Y and Z have the six-bit values 24, 25 and 26, so rs[0] is 24 * 1024 + 25 * 16 + 26 / 4 =
// 24982. A group of slashes, 47 each, starts with 48891 instead.
TEST(Convkey, ThreeLetterWorkedExample) {
  cipherstate st;
  std::vector<uint8_t> t = bytes("xyz");
  standard(t.data(), t.size());
  EXPECT_EQ(std::string(t.begin(), t.end()), "XYZ");
  makekey(st, t.data(), t.size(), keyform::interactive);
  convkey(st, keyform::interactive);
  EXPECT_EQ(st.keyi[0], 'X' & 0x3F);
  EXPECT_EQ(st.keyi[2], 'Z' & 0x3F);
  for (int i = 3; i < 24; i++) EXPECT_EQ(st.keyi[i], 47);
  EXPECT_EQ(st.rs[3], st.rs[6]);
  EXPECT_EQ(st.rs[4], st.rs[7]);
  EXPECT_EQ(st.rs[5], st.rs[8]);
  // The third seed of a group is built from its characters 5 to 7 only, which are slashes in the
  // first group too.
  EXPECT_EQ(st.rs[2], st.rs[5]);
  EXPECT_NE(st.rs[0], st.rs[3]);
}

TEST(Convkey, EmptyKeyGivesRepeatedGroupsAndNoZeroSeed) {
  cipherstate st;
  // With n = 0 the text is never read, so a null pointer will do.
  makekey(st, nullptr, 0, keyform::command);
  EXPECT_EQ(shortkey(st), std::string(24, '/'));
  convkey(st, keyform::command);
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(st.rs[j], st.rs[j + 3]);
    EXPECT_EQ(st.rs[j], st.rs[j + 6]);
  }
  for (uint16_t s : st.rs) EXPECT_NE(s, 0);
}

TEST(Convkey, ZeroSeedIsOneForCommandsAndZeroInteractive) {
  // Characters 5, 6 and 7 of the first group at '@' (six-bit 0), and the
  // low four bits of character 5 too, make rs[2] zero.
  for (char sixth : {'@', 'P', '0'}) {
    std::string key = "ABCDE";
    key += sixth;
    key += "@@";
    key += std::string(16, 'Q');
    for (keyform form : {keyform::command, keyform::interactive}) {
      cipherstate st;
      std::vector<uint8_t> t = bytes(key);
      makekey(st, t.data(), t.size(), form);
      // Set beforehand, so that the checks below tell a form that sets repeat from one that leaves
      // it.
      st.repeat = 0;
      convkey(st, form);
      if (form == keyform::command) {
        EXPECT_EQ(st.rs[2], 1) << key;
        for (uint16_t k : st.keyi) EXPECT_EQ(k, 0);  // wiped
        EXPECT_EQ(st.repeat, 0);                       // left alone
      } else {
        EXPECT_EQ(st.rs[2], 0) << key;
        EXPECT_EQ(st.keyi[0], 'A' & 0x3F);  // kept
        EXPECT_EQ(st.repeat, 1);
      }
    }
  }
}
