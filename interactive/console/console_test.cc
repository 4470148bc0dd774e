// The key reader, start-up, cursor placement, the yes-or-no prompt and the
// screen save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interactive/console/console.h"
#include "testing/consoletesting.h"

using namespace consoletesting;

namespace {

// Each test starts from freshconsole, so the queue and flags one test leaves behind do not reach
// the next.
struct Console : ::testing::Test {
  void SetUp() override { freshconsole(); }
};

// What the help callback saw.
struct helpcall {
  uint16_t scancode;
  int col, row;
  bool shown;
};
std::vector<helpcall> calls;
bool consume;  // the callback uses the key up

void recordinghelp(uint16_t scancode) {
  calls.push_back({scancode, cursorcol(), cursorrow(), helpshown});
  // Leaving helpshown set marks the key as used up, and getkey goes on to the next one; clearing
  // it lets getkey return the key.
  if (!consume) helpshown = false;
}

TEST_F(Console, StartUpMeasuresTheScreen) {
  // Limit, flag, history count and cursor are spoiled first, so a start-up that skipped one of
  // them would fail below.
  lastcol = 0;
  quitflag = true;
  history.histcount = 3;
  movecursor(7, 7);
  consoleinit();
  EXPECT_EQ(lastcol, 80);
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 1);
  EXPECT_FALSE(quitflag);
  EXPECT_EQ(history.histcount, 0);
  EXPECT_NE(screensave, nullptr);
}

TEST_F(Console, TheMeasureFindsTheLastColumnOfTheWindow) {
  setwindow(1, 1, 40, 25);
  measurescreen();
  EXPECT_EQ(lastcol, 40);
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 1);
}

TEST_F(Console, KeyCodes) {
  const struct {
    std::string script;
    keycode code;
  } cases[] = {
      {"A", 'A'}, {"\r", key::enter}, {"\x1b", key::esc}, {K(key::up), key::up}, {K(key::f2), key::f2},
      {K(key::ctrlhome), key::ctrlhome}, {"\xbc", 188},
  };
  for (const auto& c : cases) {
    pushscript(c.script);
    EXPECT_EQ(getkey(nullptr), c.code) << c.script;
  }
  // An extended key beyond 127 has no code of its own.
  pushextended(130);
  EXPECT_EQ(getkey(nullptr), 0);
}

TEST_F(Console, TheEchoOverwritesTheLastAndLeavesTheCursor) {
  movecursor(10, 5);
  pushextended(72);
  getkey(nullptr);
  // Six cells, columns 75 to 80, hold the echo; an extended key shows as 0: and its scan code.
  EXPECT_EQ(cells(1, 75, 80), " 0:72 ");
  pushkeys("A");
  getkey(nullptr);
  // 65 is shorter than 0:72, so the echo has to blank the cells the longer one filled.
  EXPECT_EQ(cells(1, 75, 80), " 65   ");
  EXPECT_EQ(cursorcol(), 10);
  EXPECT_EQ(cursorrow(), 5);
}

TEST_F(Console, HelpGetsFunctionKeysOnly) {
  calls.clear();
  consume = false;
  movecursor(20, 12);
  // Scan codes 58 and 69 lie just outside F1..F10.
  for (int sc : {58, 59, 63, 68, 69, 72}) pushextended(static_cast<uint8_t>(sc));
  std::vector<keycode> got;
  for (int i = 0; i < 6; i++) got.push_back(getkey(recordinghelp));
  // An extended key comes back as its scan code plus 128: 58 gives 186 and 72 gives 200.
  EXPECT_EQ(got, (std::vector<keycode>{186, 187, 191, 196, 197, 200}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].scancode, 59);
  EXPECT_EQ(calls[1].scancode, 63);
  EXPECT_EQ(calls[2].scancode, 68);
  for (const helpcall& c : calls) {
    EXPECT_EQ(c.col, 20);
    EXPECT_EQ(c.row, 12);
    EXPECT_TRUE(c.shown);
  }
  EXPECT_FALSE(helpshown);
}

TEST_F(Console, AKeyUsedUpByHelpIsNotReturned) {
  calls.clear();
  consume = true;
  pushextended(59);
  pushextended(63);
  pushkeys("x");
  // One call reads three keys: both function keys go to help, and x is the first that it returns.
  EXPECT_EQ(getkey(recordinghelp), 'x');
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(helpshown);  // cleared again for the key that was returned
}

TEST_F(Console, GotowrapCarriesColumnsOver) {
  // 85 is 80 + 5, so the cursor lands in column 5 one row down; 163 is 2 * 80 + 3, column 3 two
  // rows down.
  gotowrap(85, 3);
  EXPECT_EQ(cursorcol(), 5);
  EXPECT_EQ(cursorrow(), 4);
  gotowrap(163, 1);
  EXPECT_EQ(cursorcol(), 3);
  EXPECT_EQ(cursorrow(), 3);
  gotowrap(80, 25);
  EXPECT_EQ(cursorcol(), 80);
  gotowrap(5, 26);  // outside: the cursor stays
  EXPECT_EQ(cursorcol(), 80);
  EXPECT_EQ(cursorrow(), 25);
}

TEST_F(Console, AskYesNoAnswers) {
  const struct {
    std::string script;
    bool answer, quit;
    const char* shown;
  } cases[] = {
      {"Y", true, false, "Yes"},          {"y", true, false, "Yes"},       {"\r", true, false, "Yes"},
      {"N", false, false, "No "},         {"n", false, false, "No "},      {"\x1b", false, false, "No "},
      {K(key::f2), false, true, "No "},
      {K(key::f3) + K(key::f4) + "\tx" + K(key::left) + "q" + K(196) + "n", false, false, "No "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    freshconsole();
    // The flag starts as the opposite of what is expected, so askyesno must write it in both
    // directions.
    quitflag = !c.quit;
    movecursor(1, 5);
    writetext("Go?");
    pushscript(c.script);
    EXPECT_EQ(askyesno(nullptr), c.answer);
    EXPECT_EQ(quitflag, c.quit);
    EXPECT_EQ(cells(5, 1, 6), std::string("Go?") + c.shown);
    EXPECT_EQ(cursorcol(), 1);
    EXPECT_EQ(cursorrow(), 6);
  }
}

TEST_F(Console, AskYesNoWaitsOnTheDefaultLetter) {
  movecursor(1, 5);
  writetext("Go?");
  pushscript(K(key::f3) + K(key::f4) + "\tZ");
  // None of these keys is an answer, so the prompt goes on reading until the script runs out.
  EXPECT_THROW(askyesno(nullptr), keyboardexhausted);
  // The Y on offer is drawn behind the question and the cursor rests on it, in column 4.
  EXPECT_EQ(cells(5, 1, 5), "Go?Y ");
  EXPECT_EQ(cursorcol(), 4);
  EXPECT_EQ(cursorrow(), 5);
  EXPECT_EQ(cells(1, 75, 80), " 90   ");  // the last key read, Z
}

TEST_F(Console, TheSaveAreaHoldsCellsAndCursor) {
  movecursor(3, 3);
  setbackground(4);
  settextcolour(11);
  writetext("saved text");
  setwindow(10, 5, 60, 20);
  movecursor(3, 4);
  const snapshot before = takesnapshot();
  const screenkeep kept = savescreen();
  EXPECT_EQ(memcmp(screensave, screen.cells, screenbytes), 0);
  // The cursor follows the cells, column then row, each in two bytes with the low byte first.
  EXPECT_EQ(screensave[4000] | screensave[4001] << 8, 3);
  EXPECT_EQ(screensave[4002] | screensave[4003] << 8, 4);
  // Window, colours, cells and cursor are changed here, so the restore has to bring back each of
  // them.
  setwindow(1, 1, 80, 25);
  setattr(0x1E);
  clearwindow();
  writetext("overwritten");
  restorescreen(kept);
  EXPECT_EQ(firstdifference(takesnapshot(), before), "");
}

}  // namespace
