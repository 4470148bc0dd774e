// The PC text screen: 80 x 25 cells of a code page 437 character and an
// attribute byte (text colour in bits 0-3, background in bits 4-6, blink in
// bit 7), a current text window, a cursor and a current attribute.
//
// This is pure memory; a terminal backend shows it (platform/terminal.h),
// and tests read it directly.  Columns and rows count from 1 and, except
// where a name says "screen", are relative to the current window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int screencols = 80;
constexpr int screenrows = 25;
constexpr size_t screenbytes = 2 * screencols * screenrows;  // 4000

struct textscreen {
  // Row by row from the top-left corner, two bytes a cell: character, attribute.
  uint8_t cells[screenbytes];
  int winleft = 1, wintop = 1, winright = screencols, winbottom = screenrows;  // screen coordinates
  int curcol = 1, currow = 1;  // screen coordinates of the cursor
  uint8_t attr = 0x07;
  // Bumped by every change of cells or cursor, so a backend can tell
  // whether there is anything to draw.
  uint64_t generation = 0;
  // Bumped by every scroll of a window by one row; tests use it to keep a
  // transcript of the rows that leave the screen.
  uint64_t scrolls = 0;
  // Called after each write operation; the terminal backend uses it to
  // draw now and then while the program works between key reads.
  void (*afterwrite)() = nullptr;
};

// The one screen of the process.
extern textscreen screen;


// Address of the cells: what is copied to save and restore the screen.
inline uint8_t* screenmem() { return screen.cells; }

// Window from screen corners; the cursor goes to its top-left.  Corners
// outside the screen or out of order leave the window as it was.
void setwindow(int left, int top, int right, int bottom);
void settextcolour(int colour);   // 0..15, +128 for blink
void setbackground(int colour);   // 0..7
void setattr(uint8_t attr);

void clearwindow();               // in the current attribute; cursor to 1,1
void cleareol();                  // clears from the cursor to the window's right edge; cursor stays
void movecursor(int col, int row);  // ignored when outside the window
int cursorcol();
int cursorrow();

// Writes at the cursor in the current attribute and advances it, wrapping
// at the window's right edge and scrolling the window at its bottom.
void writechar(uint8_t c);
void writetext(std::string_view text);
void repeatchar(uint8_t c, int n);  // n copies of c; none when n <= 0
void lineend();                   // column 1 of the next row, scrolling at the bottom
void writebackspace();            // one column left, nothing erased
// A whole number right-aligned in 8 columns, wider when it needs it.
void writenumber8(int64_t n);

// While the program waits without writing to the screen: gives the
// backend its turn, as a write would (the terminal draws and notices a
// Ctrl-C there).
void screenidle();

