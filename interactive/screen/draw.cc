// Drawing helpers: centred and indented lines, boxes, framed windows, the banner.
#include "interactive/screen/screen.h"
#include "platform/textscreen.h"

// Console drawing built by writing characters from the cursor onwards, so the caller places the
// cursor first and the box helpers expect column 1. Each box row but the bottom one ends its line,
// which lets rows follow one another without further cursor moves. The frame routine reuses the
// box edges, then leaves its inside as the current window.
const char* const bannerlines[4] = {
    "VekU - VEK system for enciphering data - user interface",
    "Version 6.00, 1992-11-15, 1400 hours",
    "Copyright (C) the VEK developers",
    "VEK project",
};

namespace {

// Signed, so that a text longer than its space gives a negative blank count instead of a huge
// unsigned one.
int length(const std::string& text) { return static_cast<int>(text.size()); }

}  // namespace

void writecentred(const std::string& text) {
  repeatchar(' ', (screencols - length(text)) / 2);
  writetext(text);
}

void writeindent(int16_t indent, const std::string& text) {
  repeatchar(' ', indent);
  writetext(text);
}

void writeindentln(int16_t indent, const std::string& text) {
  writeindent(indent, text);
  lineend();
}

void boxtop(int16_t left, int16_t right) {
  repeatchar(' ', left - 1);
  writechar(boxchar::topleft);
  repeatchar(boxchar::horizontal, right - left - 1);
  writechar(boxchar::topright);
  lineend();
}

void boxline(int16_t left, int16_t right, const std::string& text) {
  const int w = right - left, n = length(text);
  repeatchar(' ', left - 1);
  writechar(boxchar::vertical);
  // The inside is w - 1 columns. For 6 to 74 and 36 characters, w is 68: 16 blanks before, 15
  // after, 67 in all.
  repeatchar(' ', (w - n) / 2);
  writetext(text);
  repeatchar(' ', (w - n - 1) / 2);
  writechar(boxchar::vertical);
  lineend();
}

void boxbottom(int16_t left, int16_t right) {
  repeatchar(' ', left - 1);
  writechar(boxchar::bottomleft);
  repeatchar(boxchar::horizontal, right - left - 1);
  writechar(boxchar::bottomright);
}

void framewindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, const std::string& title) {
  const auto width = static_cast<int16_t>(right - left + 1);
  movecursor(left, top);
  boxtop(1, width);
  // A title wider than the frame puts the position out of the window,
  // where the move is ignored.
  movecursor((left + right - length(title)) / 2, top);
  writetext(title);
  for (int r = top + 1; r <= bottom - 1; r++) {
    movecursor(left, r);
    writechar(boxchar::vertical);
    movecursor(right, r);
    writechar(boxchar::vertical);
  }
  movecursor(left, bottom);
  boxbottom(1, width);
  // Comes last, since the moves above use the outer window's coordinates.
  setwindow(left + 1, top + 1, right - 1, bottom - 1);
  clearwindow();
}

void showbanner() {
  boxtop(6, 74);
  for (const char* line : bannerlines) boxline(6, 74, line);
  boxbottom(6, 74);
}
