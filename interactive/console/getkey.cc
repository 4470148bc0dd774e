// The key reader, the key table, the screen measure and the console start-up.
#include <string>

#include "interactive/console/console.h"
#include "platform/keyboard.h"
#include "platform/textscreen.h"

bool quitflag = false;
bool helpshown = false;
uint8_t lastcol = screencols;
keytables keytable;

namespace {

constexpr uint8_t firsthelpscan = 59, lasthelpscan = 68;  // F1..F10

// The code of the key just read, at the top right of row 1, so the
// operator can see what the keyboard really sent.
void echokey(uint8_t byte, uint8_t scancode) {
  movecursor(lastcol - 5, 1);
  writetext("      ");
  movecursor(lastcol - 4, 1);
  if (byte != 0)
    writetext(std::to_string(byte));
  else
    writetext("0:" + std::to_string(scancode));
}

// The key reader; with text set it also returns pasted characters, marked
// in pasted.  An ordinary byte above 126 is a character that cannot be
// entered (code page 437's upper half): it shows in the echo but gives the
// key code 0, so only a real extended key ever has a code above 127.
keycode readcode(helpcallback help, bool text, bool& pasted) {
  for (;;) {
    helpshown = false;
    pasted = false;
    const uint8_t byte = text ? readkeyortext(pasted) : readkey();
    const int col = cursorcol(), row = cursorrow();
    if (pasted) return byte;  // text, not a key: no echo, no help
    uint8_t scancode = 0;
    if (byte == 0) scancode = readkey();
    echokey(byte, scancode);
    if (byte == 0 && scancode >= firsthelpscan && scancode <= lasthelpscan && help != nullptr) {
      helpshown = true;
      movecursor(col, row);
      help(scancode);
    }
    keycode result = byte > 127 ? 0 : byte;
    if (byte == 0) result = scancode > 255 - 128 ? 0 : static_cast<keycode>(128 + scancode);
    if (helpshown) continue;
    movecursor(col, row);
    return result;
  }
}

}  // namespace

keycode getkey(helpcallback help) {
  bool pasted;
  return readcode(help, false, pasted);
}

keycode getkeyortext(helpcallback help, bool& pasted) { return readcode(help, true, pasted); }

void gotowrap(int c, int r) {
  while (c > lastcol) {
    c -= lastcol;
    r++;
  }
  movecursor(c, r);
}

void makekeytable() {
  keytable = keytables{};
  for (int c = 32; c <= 126; c++) keytable.printable[c] = true;
  struct binding {
    editop op;
    keycode keys[2];
  };
  static constexpr binding bindings[] = {
      {editop::retype, {key::right, 4}},
      {editop::backup, {key::left, 19}},
      {editop::delchar, {key::del, 7}},
      {editop::delleft, {key::bs, 8}},
      {editop::goend, {key::end, 24}},
      {editop::gohome, {key::home, 5}},
      {editop::nextword, {key::ctrlright, 6}},
      {editop::prevword, {key::ctrlleft, 1}},
      {editop::clearright, {key::ctrlend, 25}},
      {editop::clearleft, {key::ctrlhome, 2}},
      {editop::clearwordright, {key::pgdn, 20}},
      {editop::clearwordleft, {key::pgup, 23}},
      {editop::toggleinsert, {key::ins, 22}},
      {editop::accept, {key::enter, key::enter}},
      {editop::accepttrunc, {key::ctrlj, key::ctrlj}},
      {editop::quit, {key::f2, key::f2}},
      {editop::restore, {key::f3, key::f3}},
      {editop::restoreaccept, {key::f4, key::f4}},
      {editop::recallhistory, {key::up, key::down}},
  };
  for (const binding& b : bindings)
    for (keycode k : b.keys) {
      keytable.op[k] = b.op;
      keytable.bound[k] = true;
    }
  // Ctrl+BS: read as BS before the table is consulted.
  keytable.bound[127] = true;
}

void measurescreen() {
  clearwindow();
  int noted = cursorcol();
  // A row is never longer than 255 cells, so the loop ends on any screen.
  for (int n = 0; n < 256; n++) {
    noted = cursorcol();
    writechar(' ');
    if (cursorcol() <= noted) break;
  }
  lastcol = static_cast<uint8_t>(noted);
  movecursor(1, 1);
}

void consoleinit() {
  quitflag = false;
  makekeytable();
  measurescreen();
  emptyhistory();
  // The save area lives in static storage: it is there for the whole run
  // and its "allocation" cannot fail.
  static uint8_t savearea[screensavebytes];
  screensave = savearea;
  // The cells have one address here (screenmem()); there is no video mode
  // to choose between two.
}

bool askyesno(helpcallback help) {
  writechar('Y');
  writebackspace();
  keycode k;
  for (;;) {
    k = getkey(help);
    if (k == 'N' || k == 'Y' || k == 'n' || k == 'y' || k == key::enter || k == key::esc || k == key::f2) break;
  }
  quitflag = k == key::f2;
  const bool answer = k == 'Y' || k == 'y' || k == key::enter;
  writetext(answer ? "Yes" : "No");
  lineend();
  return answer;
}
