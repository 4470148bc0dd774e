// VekU's console unit: key codes and the key reader, the line editor, the
// entry history, the yes-or-no prompt and the console start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interactive/console/counted.h"

// A key code: an ordinary character keeps its byte; an extended key is
// 128 + its scan code, or 0 when that exceeds 255.
using keycode = uint8_t;
namespace key {
constexpr keycode enter = 13, esc = 27, bs = 8, ctrlj = 10;
// Repaints the terminal (its backend does it); no editing operation uses it.
constexpr keycode ctrll = 12;
constexpr keycode f1 = 187, f2 = 188, f3 = 189, f4 = 190, f5 = 191;
constexpr keycode home = 199, up = 200, pgup = 201, left = 203, right = 205, end = 207, down = 208, pgdn = 209;
constexpr keycode ins = 210, del = 211, ctrlleft = 243, ctrlright = 244, ctrlend = 245, ctrlhome = 247;
}  // namespace key

// The help procedure a prompt hands to getkey: takes the scan code of a
// function key (F1 59 .. F10 68).
using helpcallback = void (*)(uint16_t scancode);

// Set by F2 at a prompt; the dialogue tests it after every prompt.
extern bool quitflag;
// Set by getkey before it calls the help procedure; still set afterwards
// means the key was used up by help.
extern bool helpshown;

// Start-up of the unit: quitflag, key table, screen measure, empty
// history, screen save area.
void consoleinit();

// Reads one key, echoes its code at the top right of row 1, and hands F1..F10
// to help.  Returns the key code; a character that cannot be entered (an
// ordinary byte above 126) gives 0.  Pasted text is skipped.
keycode getkey(helpcallback help);
// getkey for a text field: pasted characters come too, with pasted set
// (no echo, no help).
keycode getkeyortext(helpcallback help, bool& pasted);

// Edits text in the field of maxlen cells at (col,row) until accepted.
void editline(int col, int row, int maxlen, const counted& recall, counted& text, helpcallback help);

// Reads a one-key answer after a question already written; true for yes.
bool askyesno(helpcallback help);

// Measured last column of the screen (80).
extern uint8_t lastcol;

// Moves the cursor to (c,r), carrying columns beyond lastcol over to the
// next rows.
void gotowrap(int c, int r);

// The screen save area shared by the help pop-ups and the history window:
// the 4000 bytes of cells, then the cursor column and row (16-bit, little-endian,
// relative to the window current at the save).
constexpr size_t screensavebytes = 4004;
extern uint8_t* screensave;

// Saving the whole screen into screensave and putting it back: the cells
// and cursor go through the save area, the attribute and window through
// the value the caller keeps.  A save is always followed by its restore
// before the next save.
struct screenkeep {
  uint8_t attr;
  int winleft, wintop, winright, winbottom;
};
screenkeep savescreen();
void restorescreen(const screenkeep& kept);

// The line editor's operations; keytable maps each key code to one.
enum class editop : uint8_t {
  none,
  typechar,
  retype,
  backup,
  delchar,
  delleft,
  goend,
  gohome,
  nextword,
  prevword,
  clearright,
  clearleft,
  clearwordright,
  clearwordleft,
  toggleinsert,
  accept,
  accepttrunc,
  quit,
  restore,
  restoreaccept,
  recallhistory,
};
struct keytables {
  editop op[256];
  bool bound[256];      // has an operation, plus 127 (Ctrl+BS, read as BS)
  bool printable[256];  // 32..126
};
extern keytables keytable;
void makekeytable();

// Finds lastcol by writing blanks from the top-left corner of a cleared
// screen until the cursor wraps; leaves the cursor in the top-left corner.
void measurescreen();

// The entry history: the last 20 distinct accepted texts, newest first.
constexpr int histmax = 20;
constexpr int histmarkmax = 18;
constexpr uint8_t histmarkchar = 254;
constexpr size_t histshown = 70;  // characters of an entry the window shows
struct histentry {
  counted entrytext;      // empty when the place is free
  uint8_t mark = ' ';     // 254 when protected from being dropped
  uint8_t more = ' ';     // '+' when entrytext is longer than histshown
};
struct historystate {
  histentry entries[histmax + 1];  // 1..histmax used; 0 is the spare place
  int16_t histcount = 0;
  int16_t histcur = 1;
  int16_t histmarked = 0;
};
extern historystate history;

// Empties the history (start-up; tests between cases).
void emptyhistory();
// Stores a non-empty accepted text as the newest entry (false for an empty
// one).  The entries' storage is fixed, so storing needs no memory.
bool addhistory(const counted& t);
// The history window over text; true when it must be opened again.
bool browsehistory(counted& text, int maxlen);
// browsehistory with the screen saved around it.
bool historywindow(counted& text, int maxlen);
