/*
 * Checks the screen model by writing through its public calls and reading cells, attributes and
 * cursor back from memory. The fixture calls resetscreen before each test. Cell reads take screen
 * coordinates while cursorcol and cursorrow count from the window's corner, so the two differ once
 * a test sets a window.
 */
#include "platform/textscreen.h"
#include "testing/screenscript.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string row(int r, int from = 1, int to = screencols) {
  std::string s;
  for (int c = from; c <= to; c++) s += static_cast<char>(cellchar(c, r));
  return s;
}

struct TextScreen : ::testing::Test {
  void SetUp() override { resetscreen(); }
};

}  // namespace

TEST_F(TextScreen, WritesInTheCurrentAttributeAndAdvances) {
  setbackground(1);
  settextcolour(14);
  movecursor(3, 2);
  writetext("AB");
  EXPECT_EQ(cellchar(3, 2), 'A');
  EXPECT_EQ(cellattr(4, 2), 0x1E);
  EXPECT_EQ(cursorcol(), 5);
  EXPECT_EQ(cursorrow(), 2);
  // 143 is 0x8F; with background 1 kept as 0x10 it makes 0x9F.
  settextcolour(15 + 128);
  EXPECT_EQ(screen.attr, 0x9F);
}

TEST_F(TextScreen, WrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  movecursor(79, 25);
  writetext("xyz");
  // "x" at 79, "y" at 80 wraps and scrolls: the row moved up, "z" on the new bottom row.
  EXPECT_EQ(row(24, 79, 80), "xy");
  EXPECT_EQ(cellchar(1, 25), 'z');
  EXPECT_EQ(cursorcol(), 2);
  EXPECT_EQ(cursorrow(), 25);
}

TEST_F(TextScreen, LineEndScrollsOnlyTheWindow) {
  movecursor(1, 1);
  writetext("top");
  // Three rows high, so the third lineend pushes "one" out.
  setwindow(10, 5, 20, 7);
  writetext("one");
  lineend();
  writetext("two");
  lineend();
  writetext("three");
  lineend();  // bottom row of the window: scroll
  EXPECT_EQ(row(5, 10, 14), "two  ");
  EXPECT_EQ(row(6, 10, 14), "three");
  EXPECT_EQ(row(7, 10, 14), "     ");
  EXPECT_EQ(row(1, 1, 3), "top");
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 3);
}

TEST_F(TextScreen, CursorOutsideTheWindowIsIgnored) {
  setwindow(16, 8, 64, 13);
  movecursor(2, 2);
  // Column 50 would be screen column 16 + 50 - 1 = 65, one past the right edge.
  movecursor(50, 1);
  movecursor(1, 7);
  movecursor(0, 1);
  EXPECT_EQ(cursorcol(), 2);
  EXPECT_EQ(cursorrow(), 2);
  EXPECT_EQ(screen.curcol, 17);
}

TEST_F(TextScreen, ClearsWindowAndEndOfRowInTheCurrentAttribute) {
  // Fills row 1 exactly, so the marks at columns 9 and 21 show that clearing stops at the window's
  // edges.
  writetext(std::string(80, '#'));
  setbackground(3);
  setwindow(10, 1, 20, 3);
  clearwindow();
  EXPECT_EQ(row(1, 9, 21), "#" + std::string(11, ' ') + "#");
  EXPECT_EQ(cellattr(10, 1), 0x37);
  // Window column 5 is screen column 14: Q lands there, cleareol blanks 15 to 20, and 13 keeps the
  // attribute from clearwindow.
  movecursor(5, 2);
  setbackground(0);
  writechar('Q');
  cleareol();
  EXPECT_EQ(cellattr(20, 2), 0x07);
  EXPECT_EQ(cellattr(14, 2), 0x07);
  EXPECT_EQ(cellattr(13, 2), 0x37);
}

TEST_F(TextScreen, BackspaceMovesLeftWithoutErasing) {
  writetext("Y");
  writebackspace();
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cellchar(1, 1), 'Y');
  writebackspace();
  EXPECT_EQ(cursorcol(), 1);
}

TEST_F(TextScreen, NumbersAreRightAlignedInEightColumns) {
  writenumber8(16384);
  writetext("|");
  // Ten digits exceed the width of 8 and are written whole, in columns 10 to 19.
  writenumber8(5368709120LL);
  EXPECT_EQ(row(1, 1, 20), "   16384|5368709120 ");
}
