// The whole-screen save and restore around the help pop-ups and the
// history window.
#include <cstring>

#include "interactive/console/console.h"
#include "platform/textscreen.h"

uint8_t* screensave = nullptr;

namespace {

void put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

int get16(const uint8_t* p) { return p[0] | (p[1] << 8); }

}  // namespace

screenkeep savescreen() {
  const screenkeep kept{screen.attr, screen.winleft, screen.wintop, screen.winright, screen.winbottom};
  memcpy(screensave, screenmem(), screenbytes);
  put16(screensave + screenbytes, cursorcol());
  put16(screensave + screenbytes + 2, cursorrow());
  return kept;
}

void restorescreen(const screenkeep& kept) {
  memcpy(screenmem(), screensave, screenbytes);
  setattr(kept.attr);
  // Setting the window moves the cursor to its corner, so the cursor
  // comes back after it.
  setwindow(kept.winleft, kept.wintop, kept.winright, kept.winbottom);
  movecursor(get16(screensave + screenbytes), get16(screensave + screenbytes + 2));
}
