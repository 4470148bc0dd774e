// The drawing helpers on the screen model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/consoletesting.h"
#include "interactive/screen/screen.h"

using namespace consoletesting;

namespace {

// Draws with each helper on a modelled screen, then reads back cells, attributes, cursor and
// window to compare them with strings built from the same box characters. The fixture starts every
// test on a fresh console, and tests with several cases reset the screen between them. Expected
// positions are worked out by hand for the edge cases: odd free space, texts that are too wide,
// and drawing on the bottom row.
struct Draw : ::testing::Test {
  void SetUp() override { freshconsole(); }
};

const std::string TL = "\xc9", TR = "\xbb", BL = "\xc8", BR = "\xbc", V = "\xba";
std::string H(int n) { return std::string(static_cast<size_t>(n), '\xcd'); }
std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

TEST_F(Draw, WriteIndent) {
  const struct {
    int16_t indent;
    const char* shown;
  } cases[] = {{3, "   text|"}, {0, "text|"}, {-4, "text|"}, {1, " text|"}};
  // The bar written after the text shows where the cursor was left. An indent of -4 must give the
  // same cells as 0.
  for (const auto& c : cases) {
    resetscreen();
    movecursor(5, 4);
    writeindent(c.indent, "text");
    writechar('|');
    // The range covers exactly the expected string: "   text|" has 8 characters, so columns 5 to
    // 12 are read.
    EXPECT_EQ(cells(4, 5, 4 + static_cast<int>(strlen(c.shown))), c.shown) << c.indent;
    EXPECT_EQ(cursorrow(), 4);
  }
  resetscreen();
  movecursor(5, 4);
  writeindentln(3, "text");
  EXPECT_EQ(cells(4, 5, 12), "   text ");
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 5);
}

TEST_F(Draw, WriteCentred) {
  // The bottom row is where the F5 screen puts this line. With 34 characters, (80 - 34) / 2 gives
  // 23 blanks, the text fills columns 24 to 57 and the cursor stops at 58, short of a wrap that
  // would scroll.
  movecursor(1, 25);
  writecentred(pressesc);
  EXPECT_EQ(cells(25, 1, 23), blanks(23));
  EXPECT_EQ(cells(25, 24, 57), pressesc);
  EXPECT_EQ(cursorcol(), 58);
  // Odd free space: the extra blank is not written.
  resetscreen();
  writecentred("abc");
  EXPECT_EQ(cells(1, 1, 39), blanks(38) + "a");
  // 80 characters: no blanks; the cursor wraps to the next row.
  resetscreen();
  const std::string full(80, 'x');
  writecentred(full);
  EXPECT_EQ(cells(1), full);
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 2);
}

TEST_F(Draw, BoxTopAndBottom) {
  boxtop(1, 5);
  // The edges include both corner columns, so 1 to 5 leaves 5 - 1 - 1 = 3 horizontals.
  EXPECT_EQ(cells(1, 1, 6), TL + H(3) + TR + " ");
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 2);
  boxbottom(1, 5);
  EXPECT_EQ(cells(2, 1, 6), BL + H(3) + BR + " ");
  EXPECT_EQ(cursorcol(), 6);  // no line end
  EXPECT_EQ(cursorrow(), 2);
  lineend();
  // Adjacent columns are the narrowest box: no horizontals, just the two corners after three
  // blanks.
  boxtop(4, 5);
  boxbottom(4, 5);
  EXPECT_EQ(cells(3, 1, 6), "   " + TL + TR + " ");
  EXPECT_EQ(cells(4, 1, 6), "   " + BL + BR + " ");
}

TEST_F(Draw, ABoxOnTheBottomRowDoesNotScroll) {
  movecursor(1, 24);
  boxtop(2, 10);
  boxbottom(2, 10);
  // The top edge's line end moves from row 24 to 25 without scrolling. A line end after the bottom
  // edge would push this row up to 23.
  EXPECT_EQ(cells(24, 1, 10), " " + TL + H(7) + TR);
  EXPECT_EQ(cells(25, 1, 10), " " + BL + H(7) + BR);
  EXPECT_EQ(cursorrow(), 25);
}

TEST_F(Draw, BoxLineCentring) {
  const struct {
    int16_t left, right;
    std::string text;
    int before, after;  // blanks on each side
  } cases[] = {
      {6, 74, std::string(36, 'a'), 16, 15},  // odd free space: the extra blank on the left
      {6, 74, std::string(65, 'b'), 1, 1},    // even free space
      {6, 74, std::string(67, 'c'), 0, 0},    // fills the inside
      {1, 4, "", 1, 1},
      {1, 5, "x", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    resetscreen();
    movecursor(1, 3);
    boxline(c.left, c.right, c.text);
    // Both blank counts are stated, not computed, so the rounding is pinned. For columns 1 to 4
    // and an empty text, w is 3, giving 3 / 2 = 1 before and 2 / 2 = 1 after.
    const std::string want = blanks(c.left - 1) + V + blanks(c.before) + c.text + blanks(c.after) + V;
    EXPECT_EQ(cells(3, 1, c.right), want);
    EXPECT_EQ(cellchar(c.right + 1, 3), ' ');
    EXPECT_EQ(cursorcol(), 1);
    EXPECT_EQ(cursorrow(), 4);
  }
}

TEST_F(Draw, BoxLineWithATextLongerThanTheInside) {
  movecursor(1, 3);
  boxline(1, 6, "abcdefgh");  // inside 4 columns
  // Both blank counts are negative here (-1 and -2), so none are written. The text is not cut; the
  // right edge moves out from column 6 to column 10.
  EXPECT_EQ(cells(3, 1, 11), V + "abcdefgh" + V + " ");
}

TEST_F(Draw, TheRoutinesSetNoColour) {
  setbackground(1);
  settextcolour(14);
  movecursor(1, 3);
  writeindent(2, "ab");
  lineend();
  boxline(3, 8, "x");
  // Background 1 is the high digit and colour 14 the low one, giving 0x1E. The leading blanks are
  // written too, so they carry the attribute as well.
  for (int c = 1; c <= 4; c++) EXPECT_EQ(cellattr(c, 3), 0x1E);
  for (int c = 1; c <= 8; c++) EXPECT_EQ(cellattr(c, 4), 0x1E);
  EXPECT_EQ(screen.attr, 0x1E);
}

TEST_F(Draw, FrameWindow) {
  // A filled screen makes a stray write or a missed clear outside or inside the frame visible.
  for (int r = 1; r <= 25; r++) {
    movecursor(1, r);
    writetext(std::string(80, 'o'));
  }
  setbackground(3);
  settextcolour(15);
  framewindow(15, 7, 65, 14, " Help ");
  // The title starts at (15 + 65 - 6) / 2 = 37, so 21 horizontals fill columns 16 to 36 and 22
  // fill 43 to 64.
  EXPECT_EQ(cells(7, 14, 66), "o" + TL + H(21) + " Help " + H(22) + TR + "o") << dump();
  EXPECT_EQ(cells(7, 37, 42), " Help ");
  for (int r = 8; r <= 13; r++) EXPECT_EQ(cells(r, 14, 66), "o" + V + blanks(49) + V + "o") << r;
  EXPECT_EQ(cells(14, 14, 66), "o" + BL + H(49) + BR + "o");
  EXPECT_EQ(cells(6, 15, 65), std::string(51, 'o'));
  EXPECT_EQ(cells(15, 15, 65), std::string(51, 'o'));
  // Frame, title and cleared inside all take the attribute set before the call: background 3,
  // colour 15.
  for (int r = 7; r <= 14; r++)
    for (int c = 15; c <= 65; c++) ASSERT_EQ(cellattr(c, r), 0x3F) << c << "," << r;
  EXPECT_EQ(cellattr(14, 7), 0x07);
  // The inside is the window now.
  EXPECT_EQ(screen.winleft, 16);
  EXPECT_EQ(screen.wintop, 8);
  EXPECT_EQ(screen.winright, 64);
  EXPECT_EQ(screen.winbottom, 13);
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 1);
  movecursor(2, 6);
  writetext("in");
  // Inside coordinates now: column 2, row 6 of a window starting at 16, 8 is screen column 17, row
  // 13.
  EXPECT_EQ(cells(13, 17, 18), "in");
  // The inside is 49 columns wide, so 50 is the first column beyond it. The cursor stays behind
  // "in", at column 4.
  movecursor(50, 1);  // outside the inside: ignored
  EXPECT_EQ(cursorcol(), 4);
  for (int i = 0; i < 7; i++) lineend();  // scrolls the inside only
  EXPECT_EQ(cells(13, 15, 66), V + blanks(49) + V + "o");
  EXPECT_EQ(cells(14, 15, 65), BL + H(49) + BR);
}

TEST_F(Draw, FrameWindowCentresTheTitleOnTheCorners) {
  framewindow(10, 3, 21, 6, "ab");    // (10 + 21 - 2) div 2 = 14
  EXPECT_EQ(cells(3, 10, 21), TL + H(3) + "ab" + H(5) + TR);
  // Corners are screen positions only while the whole screen is the window, so the inside left by
  // the first frame must be undone.
  setwindow(1, 1, 80, 25);
  framewindow(30, 10, 33, 12, "long title");  // wider than the frame: the title goes to column 26
  EXPECT_EQ(cells(10, 26, 35), "long title");
}

TEST_F(Draw, TheBannerEndsOnTheBottomRow) {
  setbackground(1);
  settextcolour(14);
  clearwindow();
  movecursor(1, 25);
  // Started on the last row, the five line ends after the top edge and the four texts scroll the
  // top edge up to row 20. The bottom edge ends no line and stays on row 25.
  showbanner();
  EXPECT_EQ(cursorcol(), 75);
  EXPECT_EQ(cursorrow(), 25);
  EXPECT_EQ(cells(20, 1, 80), blanks(5) + TL + H(67) + TR + blanks(6)) << dump();
  EXPECT_EQ(cells(25, 1, 80), blanks(5) + BL + H(67) + BR + blanks(6));
  EXPECT_EQ(cells(19), blanks(80));
  const char* const* line = bannerlines;
  for (int r = 21; r <= 24; r++, line++) {
    const std::string text = *line;
    ASSERT_LE(text.size(), 67u);
    const int n = static_cast<int>(text.size());
    // The inside is 67 columns. An odd remainder puts its extra blank on the left, so the two
    // divisions start from 68 and 67.
    EXPECT_EQ(cells(r, 1, 80), blanks(5) + V + blanks((68 - n) / 2) + text + blanks((67 - n) / 2) + V + blanks(6));
  }
  EXPECT_EQ(cells(22, 7, 73).find("Version 6.00, 1992-11-15, 1400 hours"), 16u);  // 36 characters: 16 blanks before, 15 after
  EXPECT_NE(std::string(bannerlines[0]).find("VekU"), std::string::npos);
  for (int r = 20; r <= 25; r++) EXPECT_EQ(cellattr(40, r), 0x1E);
}

}  // namespace
