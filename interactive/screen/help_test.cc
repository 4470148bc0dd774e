// The help pop-ups over prompts on the screen model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/consoletesting.h"
#include "interactive/screen/screen.h"

using namespace consoletesting;

namespace {

// Drives help through real prompts with scripted keys and checks what the screen showed each time
// the program waited for one. A keyboard source records a snapshot before it supplies the next
// step, so shot 0 is the untouched prompt and shot i the screen after i steps. The checks compare
// a shot with the expected page, or with an earlier shot to prove that help left no trace. The top
// right cells that echo keys are masked where they may differ.
const std::string TL = "\xc9", TR = "\xbb", BL = "\xc8", BR = "\xbc", V = "\xba";
std::string H(int n) { return std::string(static_cast<size_t>(n), '\xcd'); }
// s must not be longer than n: the subtraction is unsigned and would wrap.
std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

// A second copy on purpose of use: the page texts in help.cc are in an unnamed namespace, so a
// change of wording there must be repeated here.
const char* const f1lines[6] = {
    "F1  => This help menu",
    "F2  => Quit and exit to operating system*",
    "F3  => Restore previous input*",
    "F4  => Restore previous input and accept*",
    "F5  => Active control characters for editing",
    "ESC => Exit Help (* active on Command: line)",
};

const char* const f5lines[20] = {
    " 0) Down   or Up => Retrieve history of previous operator entries",
    " 1) ^Right or ^F => Jump to beginning of next word",
    " 2) ^Left  or ^A => Jump to beginning of previous word",
    " 3) Right  or ^D => Retype the character at current position",
    " 4) Left   or ^S => Back up a space and delete if inserting",
    " 5) Del    or ^G => Delete the character at current position",
    " 6) BS     or ^H => Delete the character to left of cursor",
    " 7) End    or ^X => Jump to end of input",
    " 8) Home   or ^E => Jump to beginning of input",
    " 9) ^End   or ^Y => Clear input from current position to end",
    "10) ^Home  or ^B => Clear input to left of cursor",
    "11) PgDn   or ^T => Clear word to right",
    "12) PgUp   or ^W => Clear word to left",
    "13) Ins    or ^V => Toggle insert mode",
    "14) Enter  or ^M => Accept the entire input as is",
    "15) ^Enter or ^J => Accept input, truncate if not at beginning or end",
    "16)           F2 => Quit and exit to operating system",
    "17)           F3 => Restore previous input",
    "18)           F4 => Restore previous input and accept",
    "19)           F5 => This menu: Help with input key control",
};

// A keyboard that takes a snapshot each time the program waits for a key,
// then hands over the next step of the script.
struct stepper {
  std::vector<std::string> steps;
  size_t next = 0;
  std::vector<snapshot> shots;
};
// Shared between the test, which fills in the script and reads the shots, and the keyboard source,
// which is handed only the queue.
stepper steps;

void steppingsource(keyqueue&) {
  // Taken before the script is checked for its end, so a wait for a key too many is recorded as
  // well.
  steps.shots.push_back(takesnapshot());
  // Ends a prompt that wants more keys than scripted, instead of letting it wait for ever.
  if (steps.next == steps.steps.size()) throw keyboardexhausted{};
  pushscript(steps.steps[steps.next++]);
}

void runsteps(std::vector<std::string> script) {
  // Clears the shots and the position of an earlier script, so shot numbers start at 0 again.
  steps = stepper{};
  steps.steps = std::move(script);
  kbd.source = steppingsource;
}

// A screen of text in several colours, the prompt's colours yellow on blue.
void fillscreen() {
  for (int r = 1; r <= 25; r++) {
    // The background runs through 0 to 7 and the text colour through 1 to 15, so rows restored in
    // the wrong place or colour show up. Row 9 gets 0x10 + 10 = 0x1A.
    setattr(static_cast<uint8_t>(0x10 * (r % 8) + (r % 15) + 1));
    movecursor(1, r);
    std::string line = "line " + std::to_string(r) + " ";
    while (line.size() < 80) line += static_cast<char>('a' + (line.size() + r) % 26);
    // One column short of the full width, so that row 25 neither wraps nor scrolls the screen.
    writetext(line.substr(0, 79));
  }
  setbackground(1);
  settextcolour(14);
}

// The echo cells change with every key; the rest of the screen must not.
void blankecho(snapshot& s) {
  for (int c = 75; c <= 80; c++) {
    // A cell is two bytes, character then attribute. Column 75 of row 1 is at 148 and 149.
    s.cells[2 * (c - 1)] = 0;
    s.cells[2 * (c - 1) + 1] = 0;
  }
}

// The snapshots are passed by value, so masking the echo leaves the recorded shots as they were.
std::string sameapartfromecho(snapshot a, snapshot b) {
  blankecho(a);
  blankecho(b);
  return firstdifference(a, b);
}

std::string shotrow(const snapshot& s, int r, int from, int to) {
  std::string out;
  // Cells run row by row, two bytes each: row 2, column 1 is at 2 * 80 = 160.
  for (int c = from; c <= to; c++) out += static_cast<char>(s.cells[2 * ((r - 1) * screencols + c - 1)]);
  return out;
}
uint8_t shotattr(const snapshot& s, int c, int r) { return s.cells[2 * ((r - 1) * screencols + c - 1) + 1]; }

void expectf1window(const snapshot& s, uint8_t promptattr) {
  EXPECT_EQ(shotrow(s, 7, 15, 65), TL + H(21) + " Help " + H(22) + TR);
  // Three blanks of indent and 46 columns of padded text fill the 49 columns between the edges.
  for (int i = 0; i < 6; i++) EXPECT_EQ(shotrow(s, 8 + i, 15, 65), V + "   " + padded(f1lines[i], 46) + V);
  EXPECT_EQ(shotrow(s, 14, 15, 65), BL + H(49) + BR);
  for (int r = 7; r <= 14; r++)
    for (int c = 15; c <= 65; c++) {
      // The indent is written in the text's colour, so it counts as text. The first line has 21
      // characters: columns 16 to 39 are 0x30, while the rest of the row keeps the 0x3F it was
      // cleared with.
      const bool text = r >= 8 && r <= 13 && c >= 16 && c < 19 + static_cast<int>(strlen(f1lines[r - 8]));
      ASSERT_EQ(shotattr(s, c, r), text ? 0x30 : 0x3F) << "col " << c << " row " << r;
    }
  EXPECT_EQ(s.curcol, 65);
  EXPECT_EQ(s.currow, 14);
  // Attribute and window are already the prompt's again while the F1 window is still up; the
  // cursor waits on its lower right corner.
  EXPECT_EQ(s.attr, promptattr);
  EXPECT_EQ(s.winleft, 1);
  EXPECT_EQ(s.winright, 80);
  EXPECT_EQ(s.wintop, 1);
  EXPECT_EQ(s.winbottom, 25);
}

// Outside the F1 window, s shows what base shows.
void expectaround(const snapshot& s, const snapshot& base) {
  snapshot a = s, b = base;
  blankecho(a);
  blankecho(b);
  for (int r = 1; r <= 25; r++)
    for (int c = 1; c <= 80; c++) {
      // The frame and its inside, checked by expectf1window.
      if (r >= 7 && r <= 14 && c >= 15 && c <= 65) continue;
      const size_t i = 2 * ((r - 1) * screencols + c - 1);
      ASSERT_EQ(a.cells[i], b.cells[i]) << "col " << c << " row " << r;
      ASSERT_EQ(a.cells[i + 1], b.cells[i + 1]) << "col " << c << " row " << r;
    }
}

void expectf5screen(const snapshot& s, uint8_t promptattr) {
  EXPECT_EQ(shotrow(s, 1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(shotrow(s, 2, 1, 80),
            padded("The active control characters for editing (^ = Ctrl, BS = Backspace):", 80));
  EXPECT_EQ(shotrow(s, 3, 1, 80), std::string(80, ' '));
  // The title is on row 2 and a blank row follows, so entry 0 is on row 4 and entry 19 on row 23.
  for (int i = 0; i < 20; i++) EXPECT_EQ(shotrow(s, 4 + i, 1, 80), padded(f5lines[i], 80)) << "row " << 4 + i;
  EXPECT_EQ(shotrow(s, 24, 1, 80), std::string(80, ' '));
  EXPECT_EQ(shotrow(s, 25, 1, 80), padded(std::string(23, ' ') + " >>>> PRESS ESC TO EXIT HELP <<<< ", 80));
  // This page sets no colours, so every cell, blank or not, must have the prompt's attribute.
  for (int r = 1; r <= 25; r++)
    for (int c = 1; c <= 80; c++) ASSERT_EQ(shotattr(s, c, r), promptattr) << "col " << c << " row " << r;
  // 23 blanks and 34 characters put the cursor at column 58, still on the bottom row.
  EXPECT_EQ(s.curcol, 58);
  EXPECT_EQ(s.currow, 25);
}

struct Help : ::testing::Test {
  void SetUp() override { freshconsole(); }
  // The stepping source would otherwise stay installed for the tests that follow.
  void TearDown() override { kbd.source = scriptended; }
};

TEST_F(Help, F1F5F1EscOverTheKeyField) {
  fillscreen();
  const uint8_t promptattr = screen.attr;
  // Five keys, five waits: shot 0 is the prompt, 1 to 3 are the pages, and 4 is the prompt again
  // after ESC. Enter then ends the input.
  runsteps({K(key::f1), K(key::f5), K(key::f1), K(key::esc), K(key::enter)});
  counted text = "MORVIK";
  editline(1, 25, 72, "MORVIK", text, helpkey);
  // The keys used inside help must not reach the field being edited.
  EXPECT_EQ(text, "MORVIK");
  ASSERT_EQ(steps.shots.size(), 5u);
  const snapshot& prompt = steps.shots[0];
  SCOPED_TRACE(dump());
  {
    SCOPED_TRACE("F1 window");
    expectf1window(steps.shots[1], promptattr);
    expectaround(steps.shots[1], prompt);
  }
  {
    SCOPED_TRACE("F5 screen");
    expectf5screen(steps.shots[2], promptattr);
  }
  {
    SCOPED_TRACE("F1 over F5");
    expectf1window(steps.shots[3], promptattr);
    // Compared with the F5 shot, not the prompt: the F1 window is laid over the page that was
    // showing.
    expectaround(steps.shots[3], steps.shots[2]);
  }
  {
    SCOPED_TRACE("back at the prompt");
    EXPECT_EQ(sameapartfromecho(steps.shots[4], prompt), "");
    EXPECT_EQ(shotrow(steps.shots[4], 1, 75, 80), " 0:59 ");  // F1, the key that opened help
    EXPECT_EQ(steps.shots[4].curcol, 1);
    EXPECT_EQ(steps.shots[4].currow, 25);
  }
}

TEST_F(Help, OtherFunctionKeysPassThroughUnseen) {
  for (int sc : {60, 61, 62, 64, 65, 66, 67, 68}) {
    SCOPED_TRACE(sc);
    freshconsole();
    fillscreen();
    movecursor(30, 12);
    const snapshot before = takesnapshot();
    pushextended(static_cast<uint8_t>(sc));
    // An extended key comes back as 128 plus its scan code, so 60 gives 188, even though the help
    // procedure saw it first.
    EXPECT_EQ(getkey(helpkey), 128 + sc);
    EXPECT_FALSE(helpshown);
    EXPECT_EQ(sameapartfromecho(takesnapshot(), before), "");
  }
}

TEST_F(Help, OtherKeysInTheF5ScreenChangeNothing) {
  runsteps({K(key::f5), "a", K(key::up), K(key::left), "\r", K(key::f3), K(key::f5), K(key::esc), "x"});
  EXPECT_EQ(getkey(helpkey), 'x');
  ASSERT_EQ(steps.shots.size(), 9u);
  expectf5screen(steps.shots[1], 0x07);
  // Shots 2 to 6 follow "a", Up, Left, Enter and F3. Up and Left arrive as two bytes, so this also
  // shows that their scan codes are not left over as separate keys.
  for (size_t i = 2; i <= 6; i++) EXPECT_EQ(firstdifference(steps.shots[i], steps.shots[1]), "") << i;
}

TEST_F(Help, F1AgainRedrawsTheSameWindow) {
  fillscreen();
  runsteps({K(key::f1), "z", K(key::f1), K(key::esc), "x"});
  EXPECT_EQ(getkey(helpkey), 'x');
  ASSERT_EQ(steps.shots.size(), 5u);
  expectf1window(steps.shots[1], screen.attr);
  // Shot 2 follows "z", which draws nothing; shot 3 follows the second F1, which draws the window
  // over itself.
  EXPECT_EQ(firstdifference(steps.shots[2], steps.shots[1]), "");
  EXPECT_EQ(firstdifference(steps.shots[3], steps.shots[1]), "");
}

TEST_F(Help, HelpOverTheYesNoQuestion) {
  fillscreen();
  movecursor(1, 12);
  // The question has 25 characters, so the answer field starts at column 26.
  writetext("Is this correct ? (Y/N): ");
  runsteps({K(key::f1), K(key::esc), K(key::f5), K(key::esc), "n"});
  EXPECT_FALSE(askyesno(helpkey));
  ASSERT_EQ(steps.shots.size(), 5u);
  const snapshot& question = steps.shots[0];
  EXPECT_EQ(shotrow(question, 12, 26, 26), "Y");
  EXPECT_EQ(question.curcol, 26);
  // Shots 2 and 4 are taken after the two ESC keys, one for each page, and must both show the
  // question with its default answer.
  EXPECT_EQ(sameapartfromecho(steps.shots[2], question), "");
  EXPECT_EQ(sameapartfromecho(steps.shots[4], question), "");
  EXPECT_EQ(cells(12, 26, 27), "No");
}

TEST_F(Help, HelploopTellsWhetherTheKeyWasUsed) {
  // Queued beforehand, because helploop returns from a help page only on ESC.
  pushkeys("\x1b");
  helploop(59);
  EXPECT_TRUE(helpshown);
  pushkeys("\x1b");
  helploop(63);
  EXPECT_TRUE(helpshown);
  resetscreen();
  // Set to true first, so that the false expected below can only come from helploop itself.
  helpshown = true;
  const snapshot before = takesnapshot();
  helploop(60);
  EXPECT_FALSE(helpshown);
  // helploop is called without helpkey's save and restore, so an unchanged screen means that
  // nothing was drawn.
  EXPECT_EQ(firstdifference(takesnapshot(), before), "");
  EXPECT_TRUE(kbd.queue.empty());
}

}  // namespace
