// The entry history and its window.
#include <algorithm>

#include "interactive/console/console.h"
#include "platform/keyboard.h"
#include "platform/textscreen.h"

// Keeps the operator's entries newest first in places 1 to histcount of one shared array, with
// place 0 as a spare, and lets one be picked in a window drawn over the screen. addhistory stores
// a text or brings a known one to the front; historywindow saves the screen, runs the key loop of
// browsehistory and puts the screen back. The selection histcur outlives the window, and storing a
// text sets it back to 1. emptyhistory gives the starting state, with every place blank.
historystate history;

namespace {

constexpr int minwidth = 52;
constexpr uint8_t boxtl = 218, boxh = 196, boxtr = 191, boxv = 179, boxbl = 192, boxbr = 217;
constexpr char title[] = " History of Previous Operator Entries ";
constexpr char keyline[] = "> Press ESC, Enter, Up, Down, PgUp, PgDn, Ins, Del <";

histentry& entry(int i) { return history.entries[i]; }

void clearplace(int i) {
  entry(i).entrytext.clear();
  entry(i).mark = ' ';
  entry(i).more = ' ';
}

// Entries 1..i-1 move to 2..i; entry i goes through the spare place and
// becomes entry 1.  Texts are copied from place to place, and the spare
// place is cleared after, so each text stands in one place only.
void movetofront(int i) {
  // With i = 3: 3 goes to 0, 2 to 3, 1 to 2, and 0 to 1.
  entry(0) = entry(i);
  for (int j = i; j > 1; j--) entry(j) = entry(j - 1);
  entry(1) = entry(0);
  clearplace(0);
}

// The newest entry is drawn at the bottom, so moving down the screen lowers the index; from entry
// 1 it wraps to the oldest.
void selectdown() {
  if (history.histcur > 1)
    history.histcur--;
  else
    history.histcur = history.histcount;
}

void selectup() {
  if (history.histcur < history.histcount)
    history.histcur++;
  else
    history.histcur = 1;
}

void togglemark() {
  histentry& e = entry(history.histcur);
  if (e.mark != ' ') {
    e.mark = ' ';
    history.histmarked--;
  } else if (histmax - history.histmarked > histmax - histmarkmax) {
    // Reached only while fewer than histmarkmax are marked, so a full history keeps places that
    // addhistory can reuse.
    e.mark = histmarkchar;
    history.histmarked++;
  }
  selectdown();
}

// Only for an unmarked entry, as histmarked is not adjusted. Deleting 3 of 4 moves 4 to 3, clears
// 4 and selects 2.
void deleteselected() {
  for (int j = history.histcur; j < history.histcount; j++) entry(j) = entry(j + 1);
  clearplace(history.histcount);
  history.histcount--;
  if (history.histcur > 1) history.histcur--;
}

struct windowsize {
  int wmax, lpad, rpad;
};

windowsize measure() {
  size_t longest = 0;
  for (int i = 1; i <= history.histcount; i++) longest = std::max(longest, entry(i).entrytext.size());
  const int wmax = static_cast<int>(std::clamp(longest, static_cast<size_t>(minwidth), histshown));
  // An odd remainder goes to the right: a longest text of 53 leaves 17, split into 8 and 9.
  const int lpad = (static_cast<int>(histshown) - wmax) / 2;
  return {wmax, lpad, static_cast<int>(histshown) - wmax - lpad};
}

void drawwindow(const windowsize& w) {
  const uint8_t colours = screen.attr;
  const int left = w.lpad + 4;
  int row = 2;
  movecursor(left, row);
  writechar(boxtl);
  // Both borders rely on lpad + rpad being histshown - wmax; the line then comes out as wide as
  // the entry rows.
  repeatchar(boxh, 17 - w.lpad);
  writetext(title);
  repeatchar(boxh, 17 - w.rpad);
  writechar(boxtr);
  for (int i = history.histcount; i >= 1; i--) {
    const histentry& e = entry(i);
    movecursor(left, ++row);
    writechar(boxv);
    writechar(e.mark);
    if (i == history.histcur) {
      setbackground(7);
      settextcolour(0);
    }
    // Straight from the entry, with no copy of a text that may be a key.
    const size_t shown = std::min(e.entrytext.size(), histshown);
    writetext(std::string_view(e.entrytext).substr(0, shown));
    repeatchar(' ', w.wmax - static_cast<int>(shown));
    setattr(colours);
    writechar(e.more);
    writechar(boxv);
  }
  movecursor(left, ++row);
  writechar(boxbl);
  repeatchar(boxh, 10 - w.lpad);
  writetext(keyline);
  repeatchar(boxh, 10 - w.rpad);
  writechar(boxbr);
  writebackspace();
}

}  // namespace

void emptyhistory() {
  for (int i = 0; i <= histmax; i++) clearplace(i);
  history.histcount = 0;
  history.histmarked = 0;
  history.histcur = 1;
}

bool addhistory(const counted& t) {
  if (t.empty()) return false;
  int found = 0;
  for (int i = 1; i <= history.histcount && found == 0; i++)
    if (entry(i).entrytext == t) found = i;
  if (found != 0) {
    movetofront(found);
  } else {
    int place;
    if (history.histcount < histmax) {
      place = ++history.histcount;
    } else {
      // The search runs from the oldest towards the newest and passes over marked entries.
      place = histmax;
      while (place > 1 && entry(place).mark != ' ') place--;
      clearplace(place);
    }
    entry(place).entrytext = t;
    entry(place).mark = ' ';
    entry(place).more = entry(place).entrytext.size() > histshown ? '+' : ' ';
    movetofront(place);
  }
  history.histcur = 1;
  return true;
}

bool browsehistory(counted& text, int maxlen) {
  if (history.histcount < 1) return false;
  setbackground(3);
  settextcolour(0);
  const windowsize w = measure();
  uint8_t pending = 0;
  for (;;) {
    switch (pending) {
      case scan::up:
      case scan::left:
        selectup();
        break;
      case scan::down:
      case scan::right:
        selectdown();
        break;
      case scan::home:
      case scan::pgup:
        history.histcur = history.histcount;
        break;
      case scan::end:
      case scan::pgdn:
        history.histcur = 1;
        break;
      case scan::ins:
        togglemark();
        break;
      case scan::del:
        if (entry(history.histcur).mark != ' ') {
          selectdown();
          break;
        }
        deleteselected();
        // The width was measured before the deletion, so the window is closed and the caller told
        // to open it afresh, unless nothing is left.
        return history.histcount > 0;
      default:
        break;
    }
    drawwindow(w);
    pending = 0;
    const uint8_t b = readkey();
    if (b == 0) {
      pending = readkey();
    } else if (b == key::esc) {
      return false;
    } else if (b == key::enter) {
      const counted& picked = entry(history.histcur).entrytext;
      // A negative maxlen would turn into a huge size_t, hence the floor of 0.
      text.assign(picked, static_cast<size_t>(std::max(maxlen, 0)));
      return false;
    }
  }
}

bool historywindow(counted& text, int maxlen) {
  const screenkeep kept = savescreen();
  const bool again = browsehistory(text, maxlen);
  restorescreen(kept);
  return again;
}
