// The line editor: one text field edited in overtype or insert mode, each
// key dispatched through the key table to the function of its operation.
#include <algorithm>

#include "interactive/console/console.h"
#include "platform/textscreen.h"

namespace {

// While inserting, the marker is a real character of the text, except in the field's last cell,
// where it is drawn only.
constexpr uint8_t marker = '^';

// One edit; lives for the call only.
struct editstate {
  int col, row, maxlen;
  const counted& recall;
  // Edited in place, so the caller's text holds the marker until endinsert takes it out.
  counted& text;
  size_t cursor = 0;  // characters before the cursor
  bool inserting = false;
  // Cursor position at which insert mode began; backup ends the mode when asked to go left of it.
  size_t insertstart = 0;
  editop op = editop::none;
  keycode k = 0;
  bool done = false;
};

size_t maxof(const editstate& e) { return static_cast<size_t>(e.maxlen); }

bool separator(uint8_t c) { return c == ' ' || c == '.'; }
// Character number i (from 1).
uint8_t charno(const editstate& e, size_t i) { return static_cast<uint8_t>(e.text[i - 1]); }

void writecount(const counted& t, size_t n) {
  for (size_t i = 0; i < n; i++) writechar(static_cast<uint8_t>(t[i]));
}

// The first n characters of the text, then fill to the end of the field.
void fieldredraw(editstate& e, uint8_t fill, size_t n) {
  n = std::min({n, maxof(e), e.text.size()});
  movecursor(e.col, e.row);
  writecount(e.text, n);
  for (size_t i = n; i < maxof(e); i++) writechar(fill);
}

// After one character was removed: the vacated cell becomes "_".
void tailredraw(editstate& e) {
  movecursor(e.col, e.row);
  writecount(e.text, e.text.size());
  // The text is now one shorter, so the cell behind it lies in the field and needs its fill back.
  writechar('_');
}

void markerredraw(editstate& e) {
  movecursor(e.col, e.row);
  writecount(e.text, e.text.size());
}

void cuttomax(editstate& e) {
  if (e.text.size() > maxof(e)) e.text.resize(maxof(e));
}

void endinsert(editstate& e) {
  if (e.cursor < maxof(e)) {
    // For a typed character nothing is removed: it is written over the
    // marker at the cursor.
    if (e.op != editop::typechar) {
      // In the last cell the marker is not in the text: nothing is erased, and tailredraw paints
      // the drawn one over.
      if (e.cursor < e.text.size()) e.text.erase(e.cursor, 1);
      tailredraw(e);
    }
  }
  e.inserting = false;
}

void typechar(editstate& e) {
  if (e.cursor == maxof(e)) {
    if (e.inserting) endinsert(e);
    return;
  }
  if (e.inserting) {
    if (e.text.size() == maxof(e)) {
      // The marker holds the last free place, so the character takes it over and insert mode ends.
      endinsert(e);
    } else if (e.cursor + 1 < maxof(e)) {
      // The new marker pushes the old one right and the typed character then replaces it: a^bcd
      // becomes a^^bcd, then aX^bcd.
      e.text.insert(e.cursor, 1, static_cast<char>(marker));
      markerredraw(e);
    }
  }
  gotowrap(e.col + static_cast<int>(e.cursor), e.row);
  writechar(e.k);
  e.cursor++;
  if (e.text.size() < e.cursor) e.text.resize(e.cursor);
  e.text[e.cursor - 1] = static_cast<char>(e.k);
}

void retype(editstate& e) {
  if (e.cursor < e.text.size()) e.cursor++;
}

void backup(editstate& e) {
  if (e.cursor == 0) return;
  if (!e.inserting) {
    e.cursor--;
  } else if (e.cursor == e.insertstart) {
    endinsert(e);
    const uint8_t ch = e.text.size() < e.cursor ? '_' : charno(e, e.cursor);
    e.cursor--;
    movecursor(e.col + static_cast<int>(e.cursor), e.row);
    writechar(ch);
  } else {
    // aXY^bcd with the cursor at 3 becomes aX^bcd with it at 2; the stored marker moves along with
    // the text.
    e.text.erase(e.cursor - 1, 1);
    tailredraw(e);
    e.cursor--;
    movecursor(e.col + static_cast<int>(e.cursor), e.row);
    // Needed in the last cell, where the marker is not in the text and tailredraw has just drawn a
    // fill.
    writechar(marker);
  }
}

void delchar(editstate& e) {
  if (e.cursor < e.text.size()) {
    e.text.erase(e.cursor, 1);
    tailredraw(e);
  }
}

void delleft(editstate& e) {
  if (e.cursor > 0) {
    e.cursor--;
    delchar(e);
  }
}

void goend(editstate& e) { e.cursor = e.text.size(); }
void gohome(editstate& e) { e.cursor = 0; }

// Goes over the rest of the word, then the separators: in A.B X from 0 it passes A, then the full
// stop, and ends at 2 before B.
void nextword(editstate& e) {
  size_t i = e.cursor;
  while (i < e.text.size() && !separator(charno(e, i + 1))) i++;
  while (i < e.text.size() && separator(charno(e, i + 1))) i++;
  e.cursor = i;
}

void prevword(editstate& e) {
  size_t i = e.cursor;
  while (i > 0 && separator(charno(e, i))) i--;
  while (i > 0 && !separator(charno(e, i))) i--;
  e.cursor = i;
}

void clearright(editstate& e) {
  if (e.cursor < e.text.size()) {
    e.text.resize(e.cursor);
    fieldredraw(e, '_', e.text.size());
  }
}

void clearleft(editstate& e) {
  e.text.erase(0, e.cursor);
  e.cursor = 0;
  fieldredraw(e, '_', e.text.size());
}

// Each erase pulls the next character under the cursor, which stays put: NAME.EXT at 2 loses M, E
// and the full stop and leaves NAEXT.
void clearwordright(editstate& e) {
  while (e.cursor < e.text.size() && !separator(charno(e, e.cursor + 1))) e.text.erase(e.cursor, 1);
  while (e.cursor < e.text.size() && separator(charno(e, e.cursor + 1))) e.text.erase(e.cursor, 1);
  fieldredraw(e, '_', e.text.size());
}

void clearwordleft(editstate& e) {
  while (e.cursor > 0 && separator(charno(e, e.cursor))) e.text.erase(--e.cursor, 1);
  while (e.cursor > 0 && !separator(charno(e, e.cursor))) e.text.erase(--e.cursor, 1);
  fieldredraw(e, '_', e.text.size());
}

void toggleinsert(editstate& e) {
  if (e.inserting) {
    endinsert(e);
    return;
  }
  if (e.text.size() >= maxof(e)) return;  // a full field has no room for the marker
  if (e.cursor + 1 < maxof(e)) {
    e.text.insert(e.cursor, 1, static_cast<char>(marker));
    markerredraw(e);
  } else {
    // The last cell: the marker is on the screen only.
    gotowrap(e.col + static_cast<int>(e.cursor), e.row);
    writechar(marker);
  }
  e.insertstart = e.cursor;
  e.inserting = true;
}

// editline cuts the text at the cursor, so moving it to the end keeps the whole text.
void accept(editstate& e) {
  e.cursor = e.text.size();
  e.done = true;
}

// Leaves the cursor where it is, so the text behind it is dropped; at 0 the whole text is taken
// instead.
void accepttrunc(editstate& e) {
  if (e.cursor == 0) e.cursor = e.text.size();
  e.done = true;
}

void quit(editstate& e) {
  quitflag = true;
  accept(e);
}

void restore(editstate& e) {
  if (e.text == e.recall) return;
  e.text.assign(e.recall, maxof(e));
  fieldredraw(e, '_', e.text.size());
  e.cursor = 0;
}

void restoreaccept(editstate& e) {
  restore(e);
  accept(e);
}

void recallhistory(editstate& e) {
  if (history.histcount < 1) return;
  while (historywindow(e.text, e.maxlen)) {
  }
  cuttomax(e);
  fieldredraw(e, '_', e.text.size());
  e.cursor = 0;
}

void nothing(editstate&) {}

using operation = void (*)(editstate&);
// Indexed by the operation number.
constexpr operation operations[] = {
    nothing,   typechar,   retype,         backup,        delchar,      delleft, goend,
    gohome,    nextword,   prevword,       clearright,    clearleft,    clearwordright,
    clearwordleft, toggleinsert, accept,   accepttrunc,   quit,         restore, restoreaccept,
    recallhistory,
};
// Catches a table of the wrong length only; the order of the entries must follow editop by hand.
static_assert(std::size(operations) == static_cast<size_t>(editop::recallhistory) + 1);

void perform(editstate& e, editop op) {
  e.op = op;
  operations[static_cast<size_t>(op)](e);
}

}  // namespace

void editline(int col, int row, int maxlen, const counted& recall, counted& text, helpcallback help) {
  // 255 is the capacity of a counted text, and at least 1 keeps the field from being empty.
  maxlen = std::clamp(maxlen, 1, 255);
  editstate e{col, row, maxlen, recall, text};
  movecursor(col, row);
  for (int i = 0; i < maxlen; i++) writechar(' ');
  cuttomax(e);
  fieldredraw(e, '_', e.text.size());
  e.cursor = 0;
  quitflag = false;
  while (!e.done) {
    gotowrap(col + static_cast<int>(e.cursor), row);
    keycode k;
    bool pasted;
    // Pasted text is typed characters only: whatever else it held never
    // reaches here, and a pasted character is never taken for a key.
    do k = getkeyortext(help, pasted);
    while (pasted ? !keytable.printable[k] : !keytable.printable[k] && !keytable.bound[k]);
    e.k = k;
    if (keytable.printable[k]) {
      perform(e, editop::typechar);
      continue;
    }
    if (k == 127) e.k = k = key::bs;
    const editop op = keytable.op[k];
    // Other operations expect a text without the marker; these two deal with it themselves.
    if (e.inserting && op != editop::toggleinsert && op != editop::backup) {
      // endinsert reads the operation: after a typed character e.op would still be typechar, and
      // the marker would stay in the text.
      e.op = op;
      endinsert(e);
    }
    perform(e, op);
  }
  // The cursor sets the accepted length, as the accepting operation left it.
  text.resize(e.cursor);
  fieldredraw(e, ' ', e.cursor);
  gotowrap(col + static_cast<int>(e.cursor), row);
  lineend();
  if (!text.empty()) addhistory(text);
}
