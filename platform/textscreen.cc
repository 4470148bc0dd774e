/*
 * Keeps a character screen in memory and carries out window, cursor and text operations on it.
 * Writes go cell by cell through putcell, which wraps and scrolls inside the window; the public
 * call then runs changed once, so a whole string counts as one generation and one afterwrite call.
 * The attribute setters affect later writes and signal nothing.
 */
#include "platform/textscreen.h"

#include <cstdio>
#include <cstring>

textscreen screen;

namespace {

// Takes screen coordinates from 1: column 3 of row 2 is byte 2 * (80 + 2) = 164.
uint8_t* cell(int col, int row) { return &screen.cells[2 * ((row - 1) * screencols + col - 1)]; }

void blankrow(int row, int from, int to) {
  for (int c = from; c <= to; c++) {
    uint8_t* p = cell(c, row);
    p[0] = ' ';
    p[1] = screen.attr;
  }
}

void scrollup() {
  // Goes from the top down, so each row is copied before it is overwritten. A window of one row is
  // only blanked.
  for (int r = screen.wintop; r < screen.winbottom; r++)
    memmove(cell(screen.winleft, r), cell(screen.winleft, r + 1),
            2 * static_cast<size_t>(screen.winright - screen.winleft + 1));
  blankrow(screen.winbottom, screen.winleft, screen.winright);
  screen.scrolls++;
}

void newrow() {
  screen.curcol = screen.winleft;
  if (screen.currow >= screen.winbottom)
    scrollup();
  else
    screen.currow++;
}

void changed() {
  screen.generation++;
  if (screen.afterwrite) screen.afterwrite();
}

}  // namespace

void screenidle() {
  if (screen.afterwrite) screen.afterwrite();
}

void setwindow(int left, int top, int right, int bottom) {
  // Keeps the window inside the screen, which the unchecked index in cell relies on.
  if (left < 1 || top < 1 || right > screencols || bottom > screenrows || left > right || top > bottom) return;
  screen.winleft = left;
  screen.wintop = top;
  screen.winright = right;
  screen.winbottom = bottom;
  screen.curcol = left;
  screen.currow = top;
  changed();
}

// Blink comes from colour too, so a value without +128 turns it off: 14 on 0x97 gives 0x1E.
void settextcolour(int colour) { screen.attr = static_cast<uint8_t>((screen.attr & 0x70) | (colour & 0x8F)); }

void setbackground(int colour) { screen.attr = static_cast<uint8_t>((screen.attr & 0x8F) | ((colour & 7) << 4)); }

void setattr(uint8_t attr) { screen.attr = attr; }

void clearwindow() {
  for (int r = screen.wintop; r <= screen.winbottom; r++) blankrow(r, screen.winleft, screen.winright);
  screen.curcol = screen.winleft;
  screen.currow = screen.wintop;
  changed();
}

void cleareol() {
  blankrow(screen.currow, screen.curcol, screen.winright);
  changed();
}

void movecursor(int col, int row) {
  const int c = screen.winleft + col - 1, r = screen.wintop + row - 1;
  if (col < 1 || row < 1 || c > screen.winright || r > screen.winbottom) return;
  if (c == screen.curcol && r == screen.currow) return;  // nothing to draw
  screen.curcol = c;
  screen.currow = r;
  changed();
}

int cursorcol() { return screen.curcol - screen.winleft + 1; }
int cursorrow() { return screen.currow - screen.wintop + 1; }

static void putcell(uint8_t c) {
  uint8_t* p = cell(screen.curcol, screen.currow);
  p[0] = c;
  p[1] = screen.attr;
  // Wraps as soon as the last column is filled, so writing the bottom right corner scrolls at
  // once.
  if (screen.curcol >= screen.winright)
    newrow();
  else
    screen.curcol++;
}

void writechar(uint8_t c) {
  putcell(c);
  changed();
}

void writetext(std::string_view text) {
  for (char c : text) putcell(static_cast<uint8_t>(c));
  changed();
}

void repeatchar(uint8_t c, int n) {
  for (int i = 0; i < n; i++) putcell(c);
  changed();
}

void lineend() {
  newrow();
  changed();
}

void writebackspace() {
  // Stops at the window's left edge and does not go back to the row above.
  if (screen.curcol > screen.winleft) screen.curcol--;
  changed();
}

void writenumber8(int64_t n) {
  char digits[32];
  // An int64_t needs at most 20 characters, so the text is never cut.
  const int len = snprintf(digits, sizeof digits, "%8lld", static_cast<long long>(n));
  writetext(std::string_view(digits, static_cast<size_t>(len)));
}
