// The entry history: storing, dropping, and the window with its keys, on
// the screen model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interactive/console/console.h"
#include "testing/consoletesting.h"

using namespace consoletesting;

// Makes every allocation fail while set (failalloc.cc).
extern bool failalloc;

namespace {

// The history is global, so each test starts from a fresh console. TearDown switches allocation
// back on even when a failed ASSERT leaves a test early, or the tests after it would fail too.
struct History : ::testing::Test {
  void SetUp() override { freshconsole(); }
  void TearDown() override { failalloc = false; }
};

// Two digits at least, so the names of a test are equally wide in the window: 5 gives t05, 21
// gives t21.
std::string name(int i) { return (i < 10 ? "t0" : "t") + std::to_string(i); }

// t01 first, t<n> last, so t<n> is entry 1.
void addnames(int n) {
  for (int i = 1; i <= n; i++) ASSERT_TRUE(addhistory(name(i)));
}

// Copies the entries out, newest first. The copies may allocate, so it is called only while
// failalloc is off.
std::vector<std::string> texts() {
  std::vector<std::string> v;
  for (int i = 1; i <= history.histcount; i++) v.emplace_back(history.entries[i].entrytext);
  return v;
}

// Sets a mark directly, without togglemark's limit or its move of the selection. Marking an entry
// twice would count it twice, so callers name each entry once.
void mark(int i) {
  history.entries[i].mark = histmarkchar;
  history.histmarked++;
}

// Runs the window on text until it ends or the keys run out; in the latter
// case the window is left on the screen to be read.
struct windowrun {
  // again means something only when ended is true; a run cut short reports false for both.
  bool ended, again;
};
// With the script used up, keyboardexhausted leaves historywindow before its restorescreen call.
// An empty script therefore shows the window just as first drawn.
windowrun runwindow(const std::string& script, counted& text, int maxlen = 72) {
  pushscript(script);
  try {
    const bool again = historywindow(text, maxlen);
    return {true, again};
  } catch (const keyboardexhausted&) {
    return {false, false};
  }
}

const std::string ESC = K(key::esc), ENTER = K(key::enter), UP = K(key::up), DOWN = K(key::down),
                  LEFT = K(key::left), RIGHT = K(key::right), HOME = K(key::home), END = K(key::end),
                  PGUP = K(key::pgup), PGDN = K(key::pgdn), INS = K(key::ins), DEL = K(key::del);

// After twenty names entry 20 is t01 and entry 19 is t02. With both marked, the search for a place
// stops at 18, so t03 is the one dropped and the marked pair stays at the end.
TEST_F(History, TheTwentyFirstTextDropsTheOldestUnmarked) {
  addnames(20);
  mark(20);  // t01
  mark(19);  // t02
  ASSERT_TRUE(addhistory("t21"));
  std::vector<std::string> want{"t21"};
  for (int i = 20; i >= 4; i--) want.push_back(name(i));
  want.push_back("t02");
  want.push_back("t01");
  EXPECT_EQ(texts(), want);
  EXPECT_EQ(history.entries[20].mark, histmarkchar);
  EXPECT_EQ(history.entries[19].mark, histmarkchar);
  EXPECT_EQ(history.histmarked, 2);

  // Without marks the oldest of all goes.
  emptyhistory();
  addnames(21);
  EXPECT_EQ(history.histcount, 20);
  EXPECT_EQ(history.entries[1].entrytext, "t21");
  EXPECT_EQ(history.entries[20].entrytext, "t02");
}

// Entry 16 of twenty is t05. Moving it to the front carries the mark along, so histmarked stays 1,
// and the selection set to 7 returns to 1.
TEST_F(History, ARepeatedTextMovesToTheFrontWithItsMark) {
  addnames(20);
  mark(16);  // t05
  history.histcur = 7;
  ASSERT_TRUE(addhistory("t05"));
  std::vector<std::string> want{"t05"};
  for (int i = 20; i >= 1; i--)
    if (i != 5) want.push_back(name(i));
  EXPECT_EQ(texts(), want);
  EXPECT_EQ(history.entries[1].mark, histmarkchar);
  EXPECT_EQ(history.histmarked, 1);
  EXPECT_EQ(history.histcur, 1);
  // Letter case counts: another text.
  ASSERT_TRUE(addhistory("T05"));
  EXPECT_EQ(history.entries[1].entrytext, "T05");
  EXPECT_EQ(history.entries[2].entrytext, "t05");
}

// 70 characters still fit and get a blank; 71 is the first length with a plus. The empty text is
// refused before anything is stored, so the count stays 3.
TEST_F(History, MoreMarksTextsLongerThanTheWindowShows) {
  addhistory(std::string(70, 'a'));
  addhistory(std::string(71, 'b'));
  addhistory(std::string(255, 'c'));
  EXPECT_EQ(history.entries[3].more, ' ');
  EXPECT_EQ(history.entries[2].more, '+');
  EXPECT_EQ(history.entries[1].more, '+');
  EXPECT_EQ(history.entries[1].entrytext.size(), 255u);
  EXPECT_FALSE(addhistory(""));
  EXPECT_EQ(history.histcount, 3);
}

// The entries live in fixed storage: storing a text allocates nothing, so
// it works with every allocation failing, from the editor too.
TEST_F(History, StoringNeedsNoMemory) {
  addnames(20);
  std::vector<std::string> want = texts();
  want.pop_back();  // the oldest goes
  // Long enough that a store into a string would have to allocate.
  const std::string longtext(40, 'k');
  failalloc = true;
  // The result is kept and checked only after failalloc is off, because the test's own reporting
  // may need memory.
  const bool stored = addhistory(longtext);
  failalloc = false;
  EXPECT_TRUE(stored);
  want.insert(want.begin(), longtext);
  EXPECT_EQ(texts(), want);

  // Allocation starts failing only when the editor asks for a key, after the test has built its
  // texts. Enter is queued first, since the queue itself may allocate.
  kbd.source = [](keyqueue& q) {
    q.push_back(key::enter);
    failalloc = true;
  };
  counted text = longtext + "x";
  editline(1, 25, 72, "", text, nullptr);
  failalloc = false;
  kbd.source = scriptended;
  EXPECT_EQ(text, longtext + "x");
  // The history is full again after the first store, so the accepted line pushes out one more of
  // the oldest names.
  want.pop_back();
  want.insert(want.begin(), longtext + "x");
  EXPECT_EQ(texts(), want);
}

// One row of the window as the rule gives it: edge, mark, text padded to
// wmax and cut to 70, more, edge.
std::string entryrow(const std::string& t, uint8_t markc, uint8_t more, size_t wmax) {
  std::string shown = t;
  if (shown.size() < wmax) shown.resize(wmax, ' ');
  if (shown.size() > 70) shown.resize(70);
  return std::string(1, '\xb3') + static_cast<char>(markc) + shown + static_cast<char>(more) + '\xb3';
}

std::string hline(int n) { return std::string(static_cast<size_t>(n), '\xc4'); }

// Written out again here, as the window's own strings are local to history.cc; a change to either
// text has to be made in both places.
const std::string title = " History of Previous Operator Entries ";
const std::string keyline = "> Press ESC, Enter, Up, Down, PgUp, PgDn, Ins, Del <";

TEST_F(History, TheWindowRowsAndColours) {
  addhistory("alpha");
  addhistory("beta");
  addhistory("gamma");
  counted text = "field";
  ASSERT_FALSE(runwindow("", text).ended);
  // 52 wide inside: columns 13 to 68.
  EXPECT_EQ(cells(2, 13, 68), "\xda" + hline(8) + title + hline(8) + "\xbf") << dump();
  EXPECT_EQ(cells(3, 13, 68), entryrow("alpha", ' ', ' ', 52));
  EXPECT_EQ(cells(4, 13, 68), entryrow("beta", ' ', ' ', 52));
  EXPECT_EQ(cells(5, 13, 68), entryrow("gamma", ' ', ' ', 52));
  EXPECT_EQ(cells(6, 13, 68), "\xc0" + hline(1) + keyline + hline(1) + "\xd9");
  EXPECT_EQ(cells(2, 12, 12) + cells(6, 69, 69) + cells(7, 13, 13), "   ");
  for (int r = 2; r <= 6; r++)
    for (int c = 13; c <= 68; c++) {
      // Column 13 is the edge and 14 the mark; the bar covers the 52 text cells from 15 and stops
      // before the more sign at 67.
      const bool selected = r == 5 && c >= 15 && c <= 66;  // the newest entry's text
      ASSERT_EQ(cellattr(c, r), selected ? 0x70 : 0x30) << "col " << c << " row " << r;
    }
  EXPECT_EQ(cellattr(12, 3), 0x07);
  // The window ends with a backspace, which puts the cursor on the bottom right corner instead of
  // past it.
  EXPECT_EQ(cursorcol(), 68);
  EXPECT_EQ(cursorrow(), 6);
  EXPECT_EQ(text, "field");
}

// Up to 52 the width stays at its minimum, from 70 on at its maximum. Between them it follows the
// text, with the odd cell on the right: 69 leaves 1, so the left edge is already at 4 while the
// right one is at 76.
TEST_F(History, TheWidthFollowsTheLongestEntry) {
  const struct {
    size_t longest;
    int left, right;
  } cases[] = {{10, 13, 68}, {52, 13, 68}, {53, 12, 68}, {60, 9, 72}, {69, 4, 76}, {70, 4, 77}, {72, 4, 77}, {200, 4, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.longest);
    freshconsole();
    const std::string longest(c.longest, 'L');
    addhistory(longest);
    addhistory("short");
    counted text;
    ASSERT_FALSE(runwindow("", text).ended);
    // Works back from the expected columns: 9 to 72 is 64 cells, less two edges, mark and more
    // sign gives 60, and so 5 spare cells on each side.
    const int wmax = c.right - c.left - 3;
    const int lpad = c.left - 4, rpad = 70 - wmax - lpad;
    EXPECT_EQ(cells(2, c.left, c.right), "\xda" + hline(17 - lpad) + title + hline(17 - rpad) + "\xbf") << dump();
    EXPECT_EQ(cells(3, c.left, c.right), entryrow(longest, ' ', c.longest > 70 ? '+' : ' ', static_cast<size_t>(wmax)));
    EXPECT_EQ(cells(4, c.left, c.right), entryrow("short", ' ', ' ', static_cast<size_t>(wmax)));
    EXPECT_EQ(cells(5, c.left, c.right), "\xc0" + hline(10 - lpad) + keyline + hline(10 - rpad) + "\xd9");
    EXPECT_EQ(cells(3, c.left - 1, c.left - 1) + cells(3, c.right + 1, c.right + 1), "  ");
  }
}

// The tails use other letters than the bodies, so a cut in the wrong place would show.
TEST_F(History, EntriesOfSeventyOneAndSeventyTwoAreCutWithAPlus) {
  const std::string e71 = std::string(70, 'a') + "Z", e72 = std::string(70, 'b') + "YZ";
  addhistory(e71);
  addhistory(e72);
  counted text;
  ASSERT_FALSE(runwindow("", text).ended);
  EXPECT_EQ(cells(3, 4, 77), "\xb3 " + std::string(70, 'a') + "+\xb3");
  EXPECT_EQ(cells(4, 4, 77), "\xb3 " + std::string(70, 'b') + "+\xb3");
}

// Each case starts at entry 1 of 5. Left and Right act as Up and Down, and Esc is added to every
// script so that the window ends with the field's text untouched.
TEST_F(History, TheSelectionKeys) {
  const struct {
    std::string script;
    int16_t histcur;
  } cases[] = {
      {"", 1},
      {UP, 2},
      {UP + UP + UP + UP, 5},
      {UP + UP + UP + UP + UP, 1},  // Up on the top row goes to the bottom row
      {LEFT + LEFT, 3},
      {DOWN, 5},                    // Down on the bottom row goes to the top row
      {UP + UP + DOWN, 2},
      {RIGHT, 5},
      {HOME, 5},
      {PGUP, 5},
      {HOME + END, 1},
      {PGUP + PGDN, 1},
      {UP + "x" + K(key::f1) + K(128 + 30), 2},  // other keys only redraw
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.histcur);
    freshconsole();
    addnames(5);
    counted text = "keep";
    const windowrun w = runwindow(c.script + ESC, text);
    ASSERT_TRUE(w.ended);
    EXPECT_FALSE(w.again);
    EXPECT_EQ(history.histcur, c.histcur);
    EXPECT_EQ(text, "keep");
  }
}

// The second window opens without a key and must draw the bar where the first one left it.
TEST_F(History, TheSelectionIsDrawnAndSurvivesTheWindow) {
  addnames(5);
  counted text;
  ASSERT_TRUE(runwindow(UP + UP + ESC, text).ended);
  EXPECT_EQ(history.histcur, 3);
  ASSERT_FALSE(runwindow("", text).ended);
  // Oldest on row 3, so entry 3 is on row 5.
  for (int r = 3; r <= 7; r++) EXPECT_EQ(cellattr(20, r), r == 5 ? 0x70 : 0x30) << "row " << r;
  EXPECT_EQ(cells(5, 15, 17), "t03");
}

// Enter leaves the selection alone, so the second window opens on entry 2 and one Down reaches the
// newest. The first pick is cut to the 32 characters given as maxlen.
TEST_F(History, EnterPicksTheSelectedEntryCutToTheField) {
  const std::string longkey = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  ASSERT_EQ(longkey.size(), 72u);
  addhistory(longkey);
  addhistory("newest");
  counted text = "old";
  ASSERT_TRUE(runwindow(UP + ENTER, text, 32).ended);
  EXPECT_EQ(text, longkey.substr(0, 32));
  ASSERT_TRUE(runwindow(DOWN + ENTER, text, 32).ended);
  EXPECT_EQ(text, "newest");
}

// Home selects entry 3, and Ins marks it and steps to 2. Up and Ins then come back to 3, unmark it
// and step to 2 again.
TEST_F(History, InsMarksUnmarksAndMovesDown) {
  addnames(3);
  counted text;
  ASSERT_TRUE(runwindow(HOME + INS + ESC, text).ended);
  EXPECT_EQ(history.entries[3].mark, histmarkchar);
  EXPECT_EQ(history.histmarked, 1);
  EXPECT_EQ(history.histcur, 2);
  ASSERT_TRUE(runwindow(UP + INS + ESC, text).ended);
  EXPECT_EQ(history.entries[3].mark, ' ');
  EXPECT_EQ(history.histmarked, 0);
  // On the bottom row the selection wraps to the top.
  ASSERT_TRUE(runwindow(END + INS + ESC, text).ended);
  EXPECT_EQ(history.entries[1].mark, histmarkchar);
  EXPECT_EQ(history.histcur, 3);
  ASSERT_FALSE(runwindow("", text).ended);
  EXPECT_EQ(cells(5, 13, 17), "\xb3\xfet03");
}

// Entries 3 to 20 hold the 18 marks allowed. Ins on entry 2 is refused but still moves down to 1.
TEST_F(History, InsWithEighteenMarkedLeavesTheEntryUnmarked) {
  addnames(20);
  for (int i = 3; i <= 20; i++) mark(i);
  counted text;
  ASSERT_TRUE(runwindow(UP + INS + ESC, text).ended);
  EXPECT_EQ(history.entries[2].mark, ' ');
  EXPECT_EQ(history.histmarked, 18);
  // Up twice reaches entry 3; the first Ins unmarks it and steps to 2, and the second marks entry
  // 2 with the freed mark.
  EXPECT_EQ(history.histcur, 1);
  // Unmarking still works, and then marking does again.
  ASSERT_TRUE(runwindow(UP + UP + INS + INS + ESC, text).ended);
  EXPECT_EQ(history.entries[3].mark, ' ');
  EXPECT_EQ(history.entries[2].mark, histmarkchar);
  EXPECT_EQ(history.histmarked, 18);
}

// Entry 2 is marked, so Del only steps to 1 and the window stays open; that is why the script
// still needs Esc.
TEST_F(History, DelOnAMarkedEntryOnlyMovesDown) {
  addnames(3);
  mark(2);
  counted text;
  const windowrun w = runwindow(UP + DEL + ESC, text);
  ASSERT_TRUE(w.ended);
  EXPECT_FALSE(w.again);
  EXPECT_EQ(texts(), (std::vector<std::string>{"t03", "t02", "t01"}));
  EXPECT_EQ(history.histcur, 1);
}

// Two Ups select entry 3, t02. Deleting it moves t01 from 4 to 3 and selects 2, and place 4 is
// left empty. The last deletion of all returns false, as there is nothing to open again.
TEST_F(History, DelDeletesAndAsksToBeOpenedAgain) {
  addnames(4);
  counted text;
  windowrun w = runwindow(UP + UP + DEL, text);
  ASSERT_TRUE(w.ended);
  EXPECT_TRUE(w.again);
  EXPECT_EQ(texts(), (std::vector<std::string>{"t04", "t03", "t01"}));
  EXPECT_EQ(history.histcur, 2);  // the entry below the deleted one
  EXPECT_TRUE(history.entries[4].entrytext.empty());
  // The newest deleted: the next one becomes the newest and is selected.
  w = runwindow(END + DEL, text);
  EXPECT_TRUE(w.again);
  EXPECT_EQ(texts(), (std::vector<std::string>{"t03", "t01"}));
  EXPECT_EQ(history.histcur, 1);
  w = runwindow(DEL, text);
  EXPECT_TRUE(w.again);
  w = runwindow(DEL, text);
  EXPECT_FALSE(w.again);
  EXPECT_EQ(history.histcount, 0);
  EXPECT_EQ(history.histcur, 1);
}

// Esc, Enter and Del are the three ways out of the key loop, and each must restore the screen.
// Colour and cursor are set to values the window changes, so that a missed restore can be seen.
TEST_F(History, TheScreenComesBackAfterTheWindow) {
  for (const std::string& script : {ESC, K(key::enter), DEL}) {
    freshconsole();
    addnames(3);
    setbackground(1);
    settextcolour(14);
    for (int r = 1; r <= 25; r++) {
      movecursor(1, r);
      writetext("row " + std::to_string(r) + std::string(60, '.'));
    }
    setbackground(2);
    movecursor(33, 17);
    const snapshot before = takesnapshot();
    counted text;
    ASSERT_TRUE(runwindow(script, text).ended);
    EXPECT_EQ(firstdifference(takesnapshot(), before), "") << dump();
  }
}

// Through the editor's Up and Down.
struct HistoryFromTheEditor : History {
  // Running out of keys leaves editline in the middle of the edit, so accepted turns false and
  // field, cursor and window can be checked as they stand.
  counted text;
  bool accepted = true;
  void edit(const counted& start, const std::string& script, int col = 5, int row = 10, int maxlen = 8) {
    text = start;
    pushscript(script);
    try {
      editline(col, row, maxlen, "", text, nullptr);
    } catch (const keyboardexhausted&) {
      accepted = false;
    }
  }
};

// End first moves the cursor off the start, so finding it at column 5 shows that the editor put it
// back. The ninth cell read lies just past the 8 wide field.
TEST_F(HistoryFromTheEditor, EscLeavesTheFieldAndPutsTheCursorAtItsStart) {
  addhistory("other");
  edit("abc", K(key::end) + UP + ESC);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(cells(10, 5, 13), "abc_____ ");
  EXPECT_EQ(cursorcol(), 5);
  EXPECT_EQ(cursorrow(), 10);
}

// Deleting the only entry makes historywindow return false, so the editor must not open it again;
// the script ends with the field showing.
TEST_F(HistoryFromTheEditor, DelOnTheOnlyEntryClosesTheWindowForGood) {
  addhistory("other");
  edit("abc", K(key::end) + DOWN + DEL);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(history.histcount, 0);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(cells(10, 5, 13), "abc_____ ");
  EXPECT_EQ(cells(2, 13, 13), " ");  // no window left on the screen
  EXPECT_EQ(cursorcol(), 5);
}

// The 65 wide text puts the first window's left edge at column 6, the reopened one starts at 13.
// Blank cells from 6 to 12 show that the old window was removed before the new one was drawn.
TEST_F(HistoryFromTheEditor, AfterADeletionTheWindowReopensNarrower) {
  const std::string longest(65, 'L');
  addhistory("short1");
  addhistory(longest);
  addhistory("short2");
  edit("", UP + UP + DEL);  // the long entry, second newest
  EXPECT_FALSE(accepted);
  EXPECT_EQ(texts(), (std::vector<std::string>{"short2", "short1"}));
  // Reopened 52 wide, over the screen as it was before the first window.
  EXPECT_EQ(cells(2, 6, 12), "       ") << dump();
  EXPECT_EQ(cells(2, 13, 13), "\xda");
  EXPECT_EQ(cells(3, 13, 68), entryrow("short1", ' ', ' ', 52));
  EXPECT_EQ(cells(4, 13, 68), entryrow("short2", ' ', ' ', 52));
  EXPECT_EQ(cellattr(15, 4), 0x70);  // short2 stood below the deleted entry
  EXPECT_EQ(cellattr(15, 3), 0x30);
}

// The picked text of 72 is cut to the field's 32 cells, 48 to 79, and End puts the cursor just
// after them. The history still holds only the full text until Enter accepts the shorter one.
TEST_F(HistoryFromTheEditor, APickedLongKeyFillsAFileNameField) {
  const std::string longkey(36, 'K');
  addhistory(longkey + std::string(36, 'k'));
  edit("in.txt", UP + ENTER + K(key::end), 48, 25, 32);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(text, std::string(32, 'K'));
  EXPECT_EQ(cells(25, 48, 79), std::string(32, 'K'));
  EXPECT_EQ(cursorcol(), 80);
  // Accepted, it joins the history as a text of its own.
  pushscript(ENTER);
  editline(48, 25, 32, "", text, nullptr);
  EXPECT_EQ(history.histcount, 2);
}

}  // namespace
