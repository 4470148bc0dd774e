// The line editor driven by key scripts on the screen model.
#include <gtest/gtest.h>

#include <string>

#include "interactive/console/console.h"
#include "testing/consoletesting.h"

using namespace consoletesting;

namespace {

constexpr int fieldcol = 5, fieldrow = 10;

// Each name is a whole script piece, a string, so that pieces join with + in the order the keys
// are read.
const std::string R = K(key::right), L = K(key::left), HOME = K(key::home), END = K(key::end), INS = K(key::ins),
                  DEL = K(key::del), BS = K(key::bs), CR = K(key::ctrlright), CL = K(key::ctrlleft),
                  CEND = K(key::ctrlend), CHOME = K(key::ctrlhome), PGUP = K(key::pgup), PGDN = K(key::pgdn),
                  ENTER = K(key::enter), CTRLJ = K(key::ctrlj), F2 = K(key::f2), F3 = K(key::f3), F4 = K(key::f4),
                  UP = K(key::up), DOWN = K(key::down);

struct outcome {
  // False when the script ran out while the editor still waited for a key.
  bool accepted;
  counted text;
  std::string field;  // maxlen cells from the field start, and the cell after it
  int curcol, currow;
};

// Runs an edit until it is accepted or the script runs out of keys; in the
// latter case the editor is caught waiting and its state is read there.
outcome runedit(const counted& start, const counted& recall, int maxlen, const std::string& script) {
  // Goes behind what the test has queued already, so a test can put raw typed characters first.
  pushscript(script);
  // Declared outside the try block: the editor works on it in place, so its state can be read
  // after the exception.
  counted text = start;
  bool accepted = true;
  try {
    editline(fieldcol, fieldrow, maxlen, recall, text, nullptr);
  } catch (const keyboardexhausted&) {
    accepted = false;
  }
  // With maxlen 8 this reads columns 5 to 13, nine cells: the field and the one behind it.
  return {accepted, text, cells(fieldrow, fieldcol, fieldcol + maxlen), cursorcol(), cursorrow()};
}

struct EditLine : ::testing::Test {
  void SetUp() override { freshconsole(); }
};

// Edits caught while waiting for the next key: text, field and cursor.
struct waitingcase {
  const char* name;
  counted start;
  // What F3 brings back; empty where the case does not need it.
  counted recall;
  int maxlen;
  std::string script;
  // With the marker in it when the case stops in insert mode, unless that is in the last cell.
  counted text;
  std::string field;  // the maxlen cells of the field
  int cursor;         // characters before the cursor
};

// Left while inserting, step by step: Right and Ins turn abcd into a^bcd, X and Y give aXY^bcd.
// One Left takes out the Y, a second the X, and the marker stays. The third finds the cursor at 1,
// where inserting began, so it removes the marker and moves to 0. With one free place, Ins at the
// start makes ^abcdefg, which is full, so X takes the marker's place and Y then overwrites the a.
const waitingcase waitingcases[] = {
    {"empty field typed into", "", "", 8, "abc", "abc", "abc_____", 3},
    {"overtype in the middle", "abcdef", "", 8, R + R + "XY", "abXYef", "abXYef__", 4},
    {"text longer than the field is cut on loading", "abcdefghij", "", 8, "", "abcdefgh", "abcdefgh", 0},
    {"full field: typing at the end is ignored", "abcdefgh", "", 8, END + "x", "abcdefgh", "abcdefgh", 8},
    {"full field: Ins does nothing and typing overwrites", "abcdefgh", "", 8, R + INS + "X", "aXcdefgh", "aXcdefgh", 2},
    {"Ins puts the marker in at the cursor", "abcd", "", 8, R + INS, "a^bcd", "a^bcd___", 1},
    {"Ins twice removes the marker again", "abcd", "", 8, R + INS + INS, "abcd", "abcd____", 1},
    {"insert mode: typed text goes in front of the marker", "abcd", "", 8, R + INS + "XY", "aXY^bcd", "aXY^bcd_", 3},
    {"insert mode at the end of the text", "ab", "", 8, END + INS + "c", "abc^", "abc^____", 3},
    {"one free place: the next character takes the marker's place", "abcdefg", "", 8, HOME + INS + "X", "Xabcdefg",
     "Xabcdefg", 1},
    {"one free place: after it characters overwrite", "abcdefg", "", 8, HOME + INS + "XY", "XYbcdefg", "XYbcdefg", 2},
    {"Ins in the last cell draws the marker there only", "abcdefg", "", 8, END + INS, "abcdefg", "abcdefg^", 7},
    {"Ins in the last cell: the next character fills the field", "abcdefg", "", 8, END + INS + "X", "abcdefgX",
     "abcdefgX", 8},
    // Still inserting, Left would take the X away again.
    {"Ins in the last cell: the character after ends insert mode", "abcdefg", "", 8, END + INS + "XY" + L,
     "abcdefgX", "abcdefgX", 7},
    {"Left while inserting removes the last typed character", "abcd", "", 8, R + INS + "XY" + L, "aX^bcd", "aX^bcd__",
     2},
    {"Left back to the insert point removes the typed characters", "abcd", "", 8, R + INS + "XY" + L + L, "a^bcd",
     "a^bcd___", 1},
    {"Left at the insert point removes the marker and moves left", "abcd", "", 8, R + INS + "XY" + L + L + L, "abcd",
     "abcd____", 0},
    {"after Left left insert mode, typing overwrites", "abcd", "", 8, R + INS + "XY" + L + L + L + "Z", "Zbcd",
     "Zbcd____", 1},
    {"BS while inserting ends insert mode, then deletes left", "abcd", "", 8, R + R + INS + "X" + BS, "abcd",
     "abcd____", 2},
    {"after BS ended insert mode, typing overwrites", "abcd", "", 8, R + R + INS + "X" + BS + "Z", "abZd", "abZd____",
     3},
    {"a word move while inserting removes the marker first", "ab cd", "", 8, INS + CR, "ab cd", "ab cd___", 3},
    {"Right moves over a character unchanged", "abc", "", 8, R, "abc", "abc_____", 1},
    {"Right stops at the end of the text", "ab", "", 8, R + R + R, "ab", "ab______", 2},
    {"Left stops at the start", "ab", "", 8, L + R + L + L, "ab", "ab______", 0},
    {"End and Home", "abc", "", 8, END, "abc", "abc_____", 3},
    {"Home after End", "abc", "", 8, END + HOME, "abc", "abc_____", 0},
    {"Del removes the character at the cursor", "abcdef", "", 8, R + DEL, "acdef", "acdef___", 1},
    {"Del at the end does nothing", "abc", "", 8, END + DEL, "abc", "abc_____", 3},
    {"BS removes the character left of the cursor", "abcdef", "", 8, END + BS, "abcde", "abcde___", 5},
    {"BS at the start does nothing", "abc", "", 8, BS, "abc", "abc_____", 0},
    {"Ctrl+BS acts as BS", "abc", "", 8, END + "\x7f", "ab", "ab______", 2},
    {"Ctrl+End clears to the end", "abcdef", "", 8, R + R + CEND, "ab", "ab______", 2},
    {"Ctrl+Home clears to the left", "abcdef", "", 8, R + R + CHOME, "cdef", "cdef____", 0},
    {"Ctrl+Right in A.B X from 0 stops before the B", "A.B X", "", 8, CR, "A.B X", "A.B X___", 2},
    {"Ctrl+Right in A.B X twice stops before the X", "A.B X", "", 8, CR + CR, "A.B X", "A.B X___", 4},
    {"Ctrl+Right in A.B X three times reaches the end", "A.B X", "", 8, CR + CR + CR, "A.B X", "A.B X___", 5},
    {"Ctrl+Left in A.B X from 5", "A.B X", "", 8, END + CL, "A.B X", "A.B X___", 4},
    {"Ctrl+Left in A.B X from 5 twice", "A.B X", "", 8, END + CL + CL, "A.B X", "A.B X___", 2},
    {"Ctrl+Left in A.B X from 5 three times", "A.B X", "", 8, END + CL + CL + CL, "A.B X", "A.B X___", 0},
    {"PgDn at the start of NAME.EXT", "NAME.EXT", "", 8, PGDN, "EXT", "EXT_____", 0},
    {"PgDn inside a word clears its rest and the separator", "NAME.EXT", "", 8, R + R + PGDN, "NAEXT", "NAEXT___", 2},
    {"PgUp at the end of NAME.EXT", "NAME.EXT", "", 8, END + PGUP, "NAME.", "NAME.___", 5},
    {"PgUp twice at the end of NAME.EXT", "NAME.EXT", "", 8, END + PGUP + PGUP, "", "________", 0},
    {"F3 with the text equal to the recall changes nothing", "abc", "abc", 8, END + F3, "abc", "abc_____", 3},
    {"F3 with a different text restores the recall", "xyz12", "abc", 8, END + F3, "abc", "abc_____", 0},
    {"F3 cuts the recall to the field", "x", "0123456789", 8, F3, "01234567", "01234567", 0},
    {"Up and Down with an empty history do nothing", "abc", "", 8, END + UP + DOWN, "abc", "abc_____", 3},
    {"unbound keys are ignored", "ab", "", 8,
     K(key::esc) + "\t" + K(192) + K(196) + K(128 + 30) + K(key::f1) + K(key::f5), "ab", "ab______", 0},
};

TEST_F(EditLine, WaitingStateAfterKeys) {
  for (const waitingcase& c : waitingcases) {
    SCOPED_TRACE(c.name);
    freshconsole();
    const outcome o = runedit(c.start, c.recall, c.maxlen, c.script);
    // No script here has a key that accepts, so running out is the expected end; the other checks
    // read the waiting state.
    ASSERT_FALSE(o.accepted);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.field, c.field + " ");  // nothing written past the field
    // The cursor counts characters, so 3 means column 8, the fourth cell.
    EXPECT_EQ(o.curcol, fieldcol + c.cursor);
    EXPECT_EQ(o.currow, fieldrow);
  }
}

// Edits that end: the accepted text, the field left with spaces behind it,
// the cursor at the start of the next row, quitflag.
struct acceptcase {
  const char* name;
  counted start;
  counted recall;
  int maxlen;
  std::string script;
  counted text;
  // The value quitflag must have afterwards, true for F2 only.
  bool quit;
};

// Ctrl+Enter after two Rights stops the text at the cursor, abcdef to ab, whereas at 0 it takes
// the whole. F4 with a field of 4 cuts abcdefg to abcd before accepting. In the field of one cell
// a fills it and b is ignored, since the cursor already stands at the maximum.
const acceptcase acceptcases[] = {
    {"Enter accepts the whole text from the middle", "abcdef", "", 8, R + R + ENTER, "abcdef", false},
    {"Enter while inserting removes the marker", "abcd", "", 8, R + INS + "XY" + ENTER, "aXYbcd", false},
    {"Ctrl+Enter at the start accepts the whole text", "abcdef", "", 8, CTRLJ, "abcdef", false},
    {"Ctrl+Enter in the middle accepts the text before the cursor", "abcdef", "", 8, R + R + CTRLJ, "ab", false},
    {"Ctrl+Enter at the end accepts the whole text", "abcdef", "", 8, END + CTRLJ, "abcdef", false},
    {"F2 accepts the field unchanged and sets quitflag", "abc", "", 8, R + F2, "abc", true},
    {"F4 accepts the recall in place of the field", "xyz", "abc", 8, R + F4, "abc", false},
    {"F4 cuts the recall to the field", "xyz", "abcdefg", 4, F4, "abcd", false},
    {"F4 with the recall already there accepts it whole", "abcdef", "abcdef", 8, R + F4, "abcdef", false},
    {"an empty field accepted", "", "", 8, ENTER, "", false},
    {"a field of one cell", "", "", 1, "ab" + ENTER, "a", false},
};

TEST_F(EditLine, AcceptedText) {
  for (const acceptcase& c : acceptcases) {
    SCOPED_TRACE(c.name);
    freshconsole();
    quitflag = !c.quit;  // the editor clears it at the start
    const outcome o = runedit(c.start, c.recall, c.maxlen, c.script);
    ASSERT_TRUE(o.accepted);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(quitflag, c.quit);
    std::string field(c.text);
    // One cell more than maxlen, with spaces behind the text: the underscores must be gone and the
    // cell after the field untouched.
    field.resize(static_cast<size_t>(c.maxlen) + 1, ' ');
    EXPECT_EQ(o.field, field);
    EXPECT_EQ(o.curcol, 1);
    EXPECT_EQ(o.currow, fieldrow + 1);
    EXPECT_TRUE(kbd.queue.empty()) << "keys left after the accept";
  }
}

// Each Ctrl letter does what its PC key does.  The context gives every key
// a visible effect, so a letter that is not bound cannot pass.
TEST_F(EditLine, ControlLettersActAsTheirKeys) {
  const struct {
    keycode pckey;
    uint8_t letter;
  } pairs[] = {
      {key::right, 4},  {key::left, 19},     {key::del, 7},      {key::bs, 8},    {key::bs, 127},
      {key::end, 24},   {key::home, 5},      {key::ctrlright, 6}, {key::ctrlleft, 1}, {key::ctrlend, 25},
      {key::ctrlhome, 2}, {key::pgdn, 20},   {key::pgup, 23},    {key::ins, 22},
  };
  // Three Rights put the cursor on the c of ab cd.ef, with words on both sides, and the Z shows
  // where it stands afterwards and whether insert mode is on.
  const std::string before = R + R + R, after = "Z";
  freshconsole();
  // The same run without the key gives ab Zd.ef; each key's result must differ from it.
  const outcome without = runedit("ab cd.ef", "", 10, before + after);
  for (const auto& p : pairs) {
    SCOPED_TRACE("letter " + std::to_string(p.letter));
    freshconsole();
    const outcome bykey = runedit("ab cd.ef", "", 10, before + K(p.pckey) + after);
    freshconsole();
    // Order of the queue: the Rights, the letter, then the Z that runedit adds.
    pushscript(before);
    pushkeys(std::string(1, static_cast<char>(p.letter)));
    const outcome byletter = runedit("ab cd.ef", "", 10, after);
    // Guards the test itself: a key without effect here would match an unbound letter as well.
    EXPECT_NE(std::string(bykey.text) + bykey.field, std::string(without.text) + without.field);
    EXPECT_EQ(byletter.text, bykey.text);
    EXPECT_EQ(byletter.field, bykey.field);
    EXPECT_EQ(byletter.curcol, bykey.curcol);
  }
}

// A typed character of code page 437's upper half cannot be entered and
// must not act as the extended key of its code: 247 is Ctrl+Home's, 243
// Ctrl+Left's, 188 F2's, 189 F3's.  It only shows in the echo.
TEST_F(EditLine, TypedHighCodesDoNothing) {
  for (const int code : {130, 188, 189, 243, 247, 255}) {
    SCOPED_TRACE(code);
    freshconsole();
    // Two Rights put the cursor between b and c, away from both ends, so that a jump or a deletion
    // would show.
    pushscript(R + R);
    pushkeys(std::string(1, static_cast<char>(code)));
    // Caught waiting for the key after it.
    const outcome o = runedit("abc", "recall", 8, "");
    // 188 taken for F2 would accept and set the flag; 189 taken for F3 would bring in the word
    // recall.
    EXPECT_FALSE(o.accepted);
    EXPECT_FALSE(quitflag);
    EXPECT_EQ(o.text, "abc");
    EXPECT_EQ(o.field, "abc_____ ");
    EXPECT_EQ(o.curcol, fieldcol + 2);
    // A three-digit code leaves two blanks at the end of the six cells.
    EXPECT_EQ(cells(1, lastcol - 5, lastcol), " " + std::to_string(code) + "  ");
  }
}

// Pasted text goes into the field as typed characters, up to the field's
// length, whatever it holds; a pasted character never acts as a key.
TEST_F(EditLine, PastedTextIsTypedCharactersOnly) {
  const struct {
    std::string before;  // keys typed first
    std::string paste;
    // The text afterwards, starting from abcd: first line is cut after eight characters, and xy
    // typed from cursor 1 overwrites b and c.
    std::string want;
  } cases[] = {
      {"", "first line", "first li"},
      {R, "xy", "axyd"},
      {INS, "12", "12abcd"},        // inserted, as typed characters are
      {"", "\r\n\x1b\x19\x7f\x02", "abcd"},  // line ends and control codes are dropped
      {"", "\xbc\xf7", "abcd"},   // so is what cannot be entered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paste);
    freshconsole();
    // Keys, paste and Enter are queued in this order; the paste has to reach the editor as text
    // though it stands between keys.
    pushscript(c.before);
    pushpaste(c.paste);
    pushscript(ENTER);
    counted text = "abcd";
    editline(fieldcol, fieldrow, 8, "", text, nullptr);
    EXPECT_FALSE(quitflag);
    EXPECT_EQ(text, c.want);
  }
}

TEST_F(EditLine, KeepsTheColoursAndWindowOfTheCaller) {
  setbackground(1);
  settextcolour(14);
  const uint8_t attr = screen.attr;
  // ab overwrites x and y, Ins and c give abc^z, Left takes the c out, and Enter removes the
  // marker: abz.
  pushscript("ab" + INS + "c" + L + ENTER);
  counted text = "xyz";
  editline(fieldcol, fieldrow, 8, "", text, nullptr);
  EXPECT_EQ(text, "abz");
  EXPECT_EQ(screen.attr, attr);
  EXPECT_EQ(screen.winleft, 1);
  EXPECT_EQ(screen.winbottom, screenrows);
  for (uint8_t a : attrs(fieldrow, fieldcol, fieldcol + 7)) EXPECT_EQ(a, attr);
}

TEST_F(EditLine, NonEmptyAcceptedTextsGoIntoTheHistory) {
  counted text;
  pushscript(ENTER);
  editline(fieldcol, fieldrow, 8, "", text, nullptr);
  EXPECT_EQ(history.histcount, 0);
  pushscript("key1" + ENTER);
  editline(fieldcol, fieldrow, 8, "", text, nullptr);
  pushscript(F2);
  editline(fieldcol, fieldrow, 8, "", text, nullptr);  // F2 accepts, so it is stored too
  // At cursor 0 Ctrl+Home has nothing to clear, so key2 is typed over the old key1; Right stops at
  // the end, and Ctrl+Enter there takes all four characters.
  pushscript(CHOME + "key2" + R + CTRLJ);
  editline(fieldcol, fieldrow, 8, "", text, nullptr);
  // Three non-empty texts were accepted, key1 twice, but the repeat takes no second entry; the
  // newest stands in entry 1.
  EXPECT_EQ(history.histcount, 2);
  EXPECT_EQ(history.entries[1].entrytext, "key2");
  EXPECT_EQ(history.entries[2].entrytext, "key1");
}

TEST_F(EditLine, TheLastRowScrollsAtTheEnd) {
  movecursor(1, 24);
  // A mark in the row above, to show that the rest of the screen moves up too.
  writetext("above");
  pushscript("name" + ENTER);
  counted text;
  // A field of 32 from column 48 ends in column 79, so the scroll comes from the line end after
  // Enter and not from the field.
  editline(48, 25, 32, "", text, nullptr);
  // Both rows moved up by one: name from 25, above from 24.
  EXPECT_EQ(cells(24, 48, 51), "name");
  EXPECT_EQ(cells(23, 1, 5), "above");
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 25);
}

TEST_F(EditLine, EveryKeyIsEchoedTopRight) {
  const struct {
    std::string script;
    const char* echo;  // columns lastcol-5 .. lastcol of row 1
  } cases[] = {
      {ENTER, " 13   "},
      {UP, " 0:72 "},
      {UP + "A", " 65   "},
      {K(key::f1), " 0:59 "},
  };
  for (const auto& c : cases) {
    freshconsole();
    SCOPED_TRACE(c.echo);
    // The outcome is dropped: Enter accepts while the others run out of keys, and only the echo
    // counts.
    runedit("", "", 8, c.script);
    // F1 is bound to nothing here and still shows, since the echo comes from reading the key.
    EXPECT_EQ(cells(1, lastcol - 5, lastcol), c.echo);
  }
}

}  // namespace
