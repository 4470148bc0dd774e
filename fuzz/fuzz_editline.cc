// The line editor and the history window, driven by any key sequence, with
// the help pop-ups and the yes-or-no question beside them.
//
// Input: a flag byte and three bytes of field size and place, the starting
// text and the recall text (each a length byte and its bytes), then the key
// bytes as the PC keyboard gives them (an ordinary character, or 0 and a
// scan code).  Flag bits: 0-1 the field (0 the key field, 1 a file-name
// field, 2 any field that fits the bottom row, 3 any field anywhere), 2 a
// strict session, 3 key and file-name field by turns, 4 the program's help
// pop-ups, 5 a yes-or-no question after each edit.  The editor is called
// again and again with the text it accepted until the keys run out, so the
// history fills as in a long run of the program.
//
// The editor's own state lives inside the call; what is checked is what
// shows from outside, at every key read and after every edit: the cursor
// stays inside the field, the field shows the text and then its fill, the
// insert marker stands at the cursor, the accepted text fits its field, and
// the history keeps its rules.  In "strict" sessions the texts and typed
// keys hold neither the fill character "_" nor the marker "^", so that
// every "_" and "^" in the field is the editor's own.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "interactive/console/console.h"
#include "interactive/screen/screen.h"
#include "platform/keyboard.h"
#include "platform/textscreen.h"
#include "testing/screenscript.h"

namespace {

constexpr uint8_t fill = '_', marker = '^';

struct session {
  int col = 1, row = screenrows, maxlen = 72;
  bool strict = false;     // no "_" or "^" from outside
  bool fits = true;        // the field and the place after it lie in the bottom row
  bool alternate = false;  // key field and file-name field by turns
  bool programhelp = false;  // the program's help pop-ups instead of a stand-in
  bool inhelp = false;     // a help pop-up is reading keys
  bool questions = false;  // a yes-or-no question after every edit, as the dialogue asks
  bool inprompt = false;   // the question is reading keys
  const uint8_t* keys = nullptr;
  size_t nkeys = 0, at = 0;
  bool scannext = false;   // the next key byte is a scan code
  bool pastednext = false; // the next key byte is a pasted character
  keycode lastkey = 0;     // code of the key read last
  // What the field showed at the editor's last key read (strict sessions
  // with a field that fits): the cursor and the text, marker left out.
  bool shown = false;
  int showncursor = 0;
  counted showntext;
};

session s;

uint8_t cleanbyte(uint8_t b) {
  if (!s.strict) return b;
  if (b == fill) return '-';
  if (b == marker) return '~';
  return b;
}

counted cleantext(const uint8_t* p, size_t n) {
  counted t;
  for (size_t i = 0; i < n; i++) t.push_back(static_cast<char>(cleanbyte(p[i])));
  return t;
}

void checkhistory() {
  const historystate& h = history;
  fuzzcheck(h.histcount >= 0 && h.histcount <= histmax);
  fuzzcheck(h.histcur >= 1 && h.histcur <= (h.histcount > 0 ? h.histcount : 1));
  std::set<std::string> seen;
  int marked = 0;
  for (int i = 1; i <= histmax; i++) {
    const histentry& e = h.entries[i];
    if (i > h.histcount) {
      fuzzcheck(e.entrytext.empty());
      continue;
    }
    fuzzcheck(!e.entrytext.empty() && e.entrytext.size() <= 255);
    fuzzcheck(seen.insert(std::string(e.entrytext)).second);  // texts are distinct
    fuzzcheck(e.mark == ' ' || e.mark == histmarkchar);
    if (e.mark != ' ') marked++;
    fuzzcheck(e.more == (e.entrytext.size() > histshown ? '+' : ' '));
    if (s.strict)
      fuzzcheck(e.entrytext.find(static_cast<char>(marker)) == std::string::npos &&
                e.entrytext.find(static_cast<char>(fill)) == std::string::npos);
  }
  fuzzcheck(h.entries[0].entrytext.empty());  // the spare place holds nothing between moves
  fuzzcheck(marked == h.histmarked);
  fuzzcheck(h.histmarked >= 0 && h.histmarked <= histmarkmax);
}

// At a key read of the editor: the cursor in the field, the text and then
// the fill, the marker (if any) at the cursor.
void checkfield() {
  if (!s.fits || screen.currow != s.row) return;  // the history window reads its own keys
  const int cursor = screen.curcol - s.col;
  fuzzcheck(cursor >= 0 && cursor <= s.maxlen);
  if (!s.strict) return;
  int length = s.maxlen;
  int markers = 0, markerat = -1;
  for (int i = 0; i < s.maxlen; i++) {
    const uint8_t c = cellchar(s.col + i, s.row);
    if (c == fill && length == s.maxlen) length = i;
    if (i >= length) fuzzcheck(c == fill);
    if (c == marker) markers++, markerat = i;
  }
  fuzzcheck(cursor <= length);
  fuzzcheck(markers <= 1);
  if (markers == 1) fuzzcheck(markerat == cursor);
  s.shown = true;
  s.showncursor = cursor;
  s.showntext.clear();
  for (int i = 0; i < length; i++)
    if (i != markerat) s.showntext.push_back(static_cast<char>(cellchar(s.col + i, s.row)));
}

// The key source: called at every key read, with one key byte at a time.
void source(keyqueue& queue) {
  checkhistory();
  if (!s.scannext && !s.pastednext && !s.inhelp && !s.inprompt) checkfield();
  if (s.at >= s.nkeys) throw keyboardexhausted{};
  const uint8_t b = s.keys[s.at++];
  if (s.pastednext) {
    // A pasted character: typed text in a field, nothing anywhere else.
    s.pastednext = false;
    queue.push_back(cleanbyte(b));
  } else if (s.scannext) {
    s.scannext = false;
    const uint8_t scancode = b == 0 ? 1 : b;  // no key has the scan code 0
    queue.push_back(scancode);
    s.pastednext = scancode == scan::pasted;
    s.lastkey = scancode > 255 - 128 ? 0 : static_cast<keycode>(128 + scancode);
  } else if (b == 0) {
    s.scannext = true;
    queue.push_back(0);
  } else {
    queue.push_back(cleanbyte(b));
    // A character above 126 cannot be entered: the prompts see no key.
    s.lastkey = cleanbyte(b) > 127 ? 0 : cleanbyte(b);
  }
}

// As the program's help: F1 and F5 are used up (their pop-ups leave the
// screen as they found it), the other function keys go back to the prompt.
void help(uint16_t scancode) {
  fuzzcheck(scancode >= 59 && scancode <= 68);
  fuzzcheck(helpshown);
  if (s.fits && !s.inprompt)
    fuzzcheck(screen.currow == s.row && screen.curcol >= s.col && screen.curcol <= s.col + s.maxlen);
  if (scancode != 59 && scancode != 63) helpshown = false;
}

// The key that ended the edit decides the result: Enter takes the whole
// text, Ctrl+Enter the part before the cursor (all of it from the start),
// F2 the whole text with quitflag set, F4 the recall text.
// The program's help, held to its contract with getkey: F1 and F5 are used
// up, the others handed back, and the screen, cursor, colours and window are
// left exactly as they were.
void checkedhelp(uint16_t scancode) {
  fuzzcheck(scancode >= 59 && scancode <= 68);
  const textscreen before = screen;
  s.inhelp = true;
  helpkey(scancode);
  s.inhelp = false;
  fuzzcheck(std::memcmp(before.cells, screen.cells, screenbytes) == 0);
  fuzzcheck(before.curcol == screen.curcol && before.currow == screen.currow);
  fuzzcheck(before.attr == screen.attr);
  fuzzcheck(before.winleft == screen.winleft && before.wintop == screen.wintop &&
            before.winright == screen.winright && before.winbottom == screen.winbottom);
  fuzzcheck(helpshown == (scancode == 59 || scancode == 63));
}

void checkaccepted(const counted& text, const counted& recall) {
  fuzzcheck(text.size() <= static_cast<size_t>(s.maxlen));
  const keycode k = s.lastkey;
  fuzzcheck(k == key::enter || k == key::ctrlj || k == key::f2 || k == key::f4);
  fuzzcheck(quitflag == (k == key::f2));
  if (k == key::f4) fuzzcheck(text == recall.substr(0, static_cast<size_t>(s.maxlen)));
  if (s.shown && k != key::f4) {
    counted want = s.showntext;
    if (k == key::ctrlj && s.showncursor > 0) want.resize(std::min(want.size(), static_cast<size_t>(s.showncursor)));
    fuzzcheck(text == want);
  }
  if (s.strict)
    fuzzcheck(text.find(static_cast<char>(marker)) == std::string::npos &&
              text.find(static_cast<char>(fill)) == std::string::npos);
  if (!text.empty()) {
    fuzzcheck(history.histcount >= 1 && history.entries[1].entrytext == text);
    fuzzcheck(history.histcur == 1);
  }
  if (s.fits) {
    // The line end after the field scrolled the screen by one row.
    for (int i = 0; i < s.maxlen; i++) {
      const uint8_t want = i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : ' ';
      fuzzcheck(cellchar(s.col + i, s.row - 1) == want);
    }
    fuzzcheck(screen.curcol == 1 && screen.currow == s.row);
  }
  checkhistory();
}

// The answer follows the key that ended the question: Y, y and Enter say
// yes, N, n and ESC no, F2 no with quitflag set; "Yes" or "No" replaces the
// default letter and the line ends.
void ask(helpcallback h) {
  const int col = screen.curcol, row = screen.currow;
  s.inprompt = true;
  const bool answer = askyesno(h);
  s.inprompt = false;
  const keycode k = s.lastkey;
  fuzzcheck(k == 'Y' || k == 'y' || k == 'N' || k == 'n' || k == key::enter || k == key::esc || k == key::f2);
  fuzzcheck(answer == (k == 'Y' || k == 'y' || k == key::enter));
  fuzzcheck(quitflag == (k == key::f2));
  if (s.fits && row == screenrows && col + 3 <= screencols) {
    const char* shown = answer ? "Yes" : "No";
    for (size_t i = 0; i < std::strlen(shown); i++)
      fuzzcheck(cellchar(col + static_cast<int>(i), row - 1) == static_cast<uint8_t>(shown[i]));
    fuzzcheck(screen.curcol == 1 && screen.currow == row);
  }
}

uint8_t take(const uint8_t*& p, size_t& n) {
  if (n == 0) return 0;
  n--;
  return *p++;
}

counted taketext(const uint8_t*& p, size_t& n) {
  size_t len = take(p, n);
  if (len > n) len = n;
  counted t = cleantext(p, len);
  p += len;
  n -= len;
  return t;
}

void choosefield(int turn) {
  if (!s.alternate) return;
  if (turn % 2 == 0) {
    s.col = 1, s.maxlen = 72;  // the key field
  } else {
    s.col = 48, s.maxlen = 32;  // a file-name field
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    resetscreen();
    consoleinit();
    started = true;
  }
  resetscreen();
  emptyhistory();
  kbd.queue.clear();
  kbd.source = source;
  quitflag = helpshown = false;

  const uint8_t* p = data;
  size_t n = size;
  const uint8_t flags = take(p, n), a = take(p, n), b = take(p, n), c = take(p, n);
  s = session{};
  s.strict = flags & 4;
  s.programhelp = flags & 16;
  s.questions = flags & 32;
  switch (flags & 3) {
    case 0:
      s.alternate = flags & 8;
      break;
    case 1:
      s.col = 48, s.maxlen = 32;
      s.alternate = flags & 8;
      break;
    case 2:  // any field that ends before the last column
      s.maxlen = 1 + a % (screencols - 1);
      s.col = 1 + b % (screencols - s.maxlen);
      break;
    default:  // anywhere, of any length: only the text and the history are checked
      s.col = 1 + a % screencols;
      s.row = 1 + b % screenrows;
      s.maxlen = 1 + c % 255;
      s.fits = false;
      break;
  }
  counted text = taketext(p, n);
  const counted recall = taketext(p, n);
  s.keys = p;
  s.nkeys = n;

  try {
    for (int turn = 0;; turn++) {
      choosefield(turn);
      s.shown = false;
      const helpcallback h = s.programhelp ? checkedhelp : help;
      editline(s.col, s.row, s.maxlen, recall, text, h);
      checkaccepted(text, recall);
      if (s.questions) ask(h);
    }
  } catch (const keyboardexhausted&) {
  }
  checkhistory();
  s.inprompt = s.inhelp = false;
  kbd.source = nullptr;
  return 0;
}
