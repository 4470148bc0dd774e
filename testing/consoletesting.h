// Test support for the console and screen units: a fresh console, key
// scripts, and reading the screen model back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interactive/console/console.h"
#include "platform/keyboard.h"
#include "platform/textscreen.h"
#include "testing/screenscript.h"
#include "testing/countedprint.h"

namespace consoletesting {

// A key script: bytes below 128 are typed as they are; a byte of 128 or
// more is the extended key of that key code (key::left, key::f2, ...).
inline std::string K(keycode k) { return std::string(1, static_cast<char>(k)); }

inline void pushscript(const std::string& script) {
  for (char c : script) {
    const auto k = static_cast<uint8_t>(c);
    if (k >= 128)
      pushextended(static_cast<uint8_t>(k - 128));
    else
      pushkeys(std::string_view(&c, 1));
  }
}

// A started console over a blank screen, no keys queued.
inline void freshconsole() {
  kbd.queue.clear();
  kbd.source = scriptended;
  resetscreen();
  consoleinit();
  resetscreen();
  quitflag = false;
  helpshown = false;
}

// Characters of screen row r, columns from..to (screen coordinates).
inline std::string cells(int r, int from = 1, int to = screencols) {
  std::string s;
  for (int c = from; c <= to; c++) s += static_cast<char>(cellchar(c, r));
  return s;
}

inline std::vector<uint8_t> attrs(int r, int from, int to) {
  std::vector<uint8_t> v;
  for (int c = from; c <= to; c++) v.push_back(cellattr(c, r));
  return v;
}

// The whole screen as text, for failure messages.
inline std::string dump() {
  std::string s = "\n";
  for (int r = 1; r <= screenrows; r++) {
    char label[8];
    snprintf(label, sizeof label, "%2d|", r);
    s += label;
    for (int c = 1; c <= screencols; c++) {
      const uint8_t ch = cellchar(c, r);
      s += ch >= 32 && ch < 127 ? static_cast<char>(ch) : '#';
    }
    s += "|\n";
  }
  return s;
}

// Everything the help pop-ups and the history window promise to put back.
struct snapshot {
  uint8_t cells[screenbytes];
  int curcol, currow;
  uint8_t attr;
  int winleft, wintop, winright, winbottom;
  bool operator==(const snapshot& o) const {
    return memcmp(cells, o.cells, screenbytes) == 0 && curcol == o.curcol && currow == o.currow &&
           attr == o.attr && winleft == o.winleft && wintop == o.wintop && winright == o.winright &&
           winbottom == o.winbottom;
  }
};

inline snapshot takesnapshot() {
  snapshot s;
  memcpy(s.cells, screen.cells, screenbytes);
  s.curcol = screen.curcol;
  s.currow = screen.currow;
  s.attr = screen.attr;
  s.winleft = screen.winleft;
  s.wintop = screen.wintop;
  s.winright = screen.winright;
  s.winbottom = screen.winbottom;
  return s;
}

// The first cell (screen coordinates) where two snapshots differ, or "".
inline std::string firstdifference(const snapshot& a, const snapshot& b) {
  for (size_t i = 0; i < screenbytes; i++)
    if (a.cells[i] != b.cells[i]) {
      const size_t cell = i / 2;
      return "cell col " + std::to_string(cell % screencols + 1) + " row " + std::to_string(cell / screencols + 1) +
             (i % 2 ? " attribute" : " character");
    }
  if (a.curcol != b.curcol || a.currow != b.currow) return "cursor";
  if (a.attr != b.attr) return "attribute";
  if (!(a == b)) return "window";
  return "";
}

}  // namespace consoletesting
