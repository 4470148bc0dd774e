/*
 * Checks the code page 437 conversions against known glyphs, then against each other over the
 * bytes 1 to 255, and finally the UTF-8 output. Byte 0 stays out of the round trip: it shows as a
 * blank, as 0x20 does, and a blank maps back to 0x20.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437, ShowsTheGlyphsThePcShows) {
  const struct {
    uint8_t b;
    char32_t c;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0x20, U' '},
      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x81, U'\u00FC'}, {0x9B, U'\u00A2'},
      {0xB0, U'\u2591'}, {0xBA, U'\u2551'}, {0xBB, U'\u2557'}, {0xBC, U'\u255D'}, {0xC8, U'\u255A'},
      {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437tounicode(c.b), c.c) << "byte " << int(c.b);
}

TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
  for (int b = 1; b < 256; b++) {
    const char32_t c = cp437tounicode(static_cast<uint8_t>(b));
    EXPECT_EQ(unicodetocp437(c), b) << "byte " << b;
    // Comparing with the smaller bytes is enough, since each pair is met once, when b is the
    // larger.
    for (int other = 1; other < b; other++)
      EXPECT_NE(cp437tounicode(static_cast<uint8_t>(other)), c) << "bytes " << other << " and " << b;
  }
}

TEST(Cp437, CharactersWithoutAByteAndAliases) {
  EXPECT_EQ(unicodetocp437(U'\u20AC'), -1);  // euro sign
  EXPECT_EQ(unicodetocp437(U'\u65E5'), -1);
  EXPECT_EQ(unicodetocp437(U'\u00C0'), -1);  // A grave: not in the code page
  EXPECT_EQ(unicodetocp437(0x110000), -1);
  EXPECT_EQ(unicodetocp437(U'\u03B2'), 0xE1);  // beta types as the sharp s
  EXPECT_EQ(unicodetocp437(U'\u00B5'), 0xE6);
  EXPECT_EQ(unicodetocp437(U'\u03BC'), 0xE6);
}

TEST(Cp437, TextToUtf8) {
  EXPECT_EQ(cp437toutf8("\xC9\xCD\xBB ok \xFE\x81"), "\u2554\u2550\u2557 ok \u25A0\u00FC");
  // The length is given because a view made from the literal alone would end at the leading zero
  // byte and be empty.
  EXPECT_EQ(cp437toutf8(std::string_view("\0\x01", 2)), " \u263A");
  std::string s;
  appendutf8(s, U'\U0001F600');
  EXPECT_EQ(s, "\xF0\x9F\x98\x80");
}

}  // namespace
