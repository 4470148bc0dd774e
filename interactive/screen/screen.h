// VekU's screen and help unit: centred and indented lines, double-line
// boxes, framed windows, the banner, and the F1 and F5 help pop-ups.
//
// None of the drawing routines sets a colour; they write at the cursor in
// the current attribute and window.  Columns and rows are relative to the
// current window.
#pragma once

#include <cstdint>
#include <string>

// Double-line box characters (code page 437).
namespace boxchar {
constexpr uint8_t topleft = 201, horizontal = 205, topright = 187, vertical = 186, bottomleft = 200,
                  bottomright = 188;
}

// (80 - length) div 2 blanks, then the text.
void writecentred(const std::string& text);
// indent blanks (none when indent <= 0), then the text.
void writeindent(int16_t indent, const std::string& text);
void writeindentln(int16_t indent, const std::string& text);
// Box rows with the left edge in column left and the right edge in column
// right, drawn from column 1 of a row.  boxbottom ends no line, so a box on
// the bottom row does not scroll.
void boxtop(int16_t left, int16_t right);
void boxline(int16_t left, int16_t right, const std::string& text);
void boxbottom(int16_t left, int16_t right);
// A frame with the title on its top edge, corners in screen columns and rows
// while the whole screen is the window; the inside becomes the window and is
// cleared.  The caller restores the previous window.
void framewindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, const std::string& title);
// The six-row banner box, columns 6 to 74, from column 1 of the cursor's row.
void showbanner();

// The banner's lines inside the box.
extern const char* const bannerlines[4];

// The help procedure every prompt is handed: F1 and F5 show help over the
// saved screen until ESC; every other function key is handed back.
void helpkey(uint16_t scancode);
void helploop(uint16_t scancode);
void helpmenu();  // the F1 window
void editkeys();  // the F5 screen

// The line under the F5 screen.
extern const char* const pressesc;
