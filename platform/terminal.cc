// The text screen and keyboard on a real terminal.
//
// Output goes through ncursesw: each cell's code page 437 byte is shown as
// its Unicode character in one of 128 colour pairs (16 text colours on 8
// backgrounds), blink as A_BLINK.  Only cells that differ from the copy
// last drawn are handed to ncurses, which in turn sends only what the
// terminal lacks.
//
// Input does not go through ncurses: the keyboard source reads the raw
// bytes of standard input itself and decodes them with decodekeys.  This
// keeps every byte under our control (no key translation or timing of
// ncurses' own, no mode of the terminal's keypad to depend on), and lets
// the screen-write hook look for a pending Ctrl-C without disturbing
// anything.
//
// Restoring the terminal must work from signal handlers, so what it takes
// is prepared at start: the saved line settings and the bytes that reset
// the terminal (attributes, cursor, alternate screen).
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sigchain.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/keydecode.h"
#include "platform/terminal.h"
#include "platform/textscreen.h"
#include "platform/wipealloc.h"

namespace {

// xterm tells Ctrl+Enter from Enter only with its modifyOtherKeys mode
// (then "CSI 27;5;13~"), and tmux passes the request on to the terminal it
// runs in when its extended-keys option allows; other terminals may
// misread the sequence, so it goes only to those two.
constexpr char otherkeyson[] = "\x1b[>4;1m", otherkeysoff[] = "\x1b[>4m";
// Bracketed paste: the terminal marks pasted text, so none of it is taken
// for a key.  Terminals without it ignore the request.
constexpr char pasteon[] = "\x1b[?2004h", pasteoff[] = "\x1b[?2004l";
constexpr uint8_t ctrlz = 26;
// Ctrl-L: the whole picture again, as the model holds it, over whatever
// else was written to the terminal meanwhile.  The key goes on to the
// program like any other; no editing operation uses it.
constexpr uint8_t ctrll = 12;

constexpr int escwaitms = 50;     // ESC alone or the start of a sequence
constexpr int drawintervalms = 100;  // drawing while the program works between key reads

struct terminalstate {
  volatile sig_atomic_t active = 0;
  termios saved{};           // line settings before we took over
  SCREEN* scr = nullptr;
  char reset[512];           // bytes that give the terminal back
  size_t resetlen = 0;
  char enter[128];           // bytes that take it again after a stop
  size_t enterlen = 0;
  char forget[32];           // bytes that clear the terminal's saved lines, if it has them
  size_t forgetlen = 0;
  termios raw{};             // our line settings
  bool otherkeys = false;    // xterm's modifyOtherKeys switched on
  volatile sig_atomic_t stopped = 0;  // given back for a stop
  int wake[2] = {-1, -1};    // self-pipe: a resize wakes the key wait
  struct sigaction old[NSIG];  // handlers before ours, put back at the end
  bool installed[NSIG] = {};

  bool colour = false, bright16 = false;
  bool pairszero = false;  // pair 0 must serve one combination

  uint8_t drawn[screenbytes];  // what the terminal shows now
  bool drawnvalid = false;
  uint64_t drawngeneration = 0;
  bool toosmall = false;
  // Model rows above the terminal's top: a terminal one row short shows
  // rows 2..25, which hold all of the dialogue but the key echo.
  int hiddenrows = 0;
  bool repaint = false;       // Ctrl-L came: draw everything again
  char normal[64];           // bytes that set normal attributes and character set
  size_t normallen = 0;
  int64_t lastdraw = 0;

  std::vector<uint8_t, wipealloc<uint8_t>> pending;  // terminal bytes not yet decoded
  keydecoder decoder;
};

terminalstate tty;
volatile sig_atomic_t resized = 0, continued = 0;

int64_t nowms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// --- giving the terminal back ---------------------------------------------

// Async-signal-safe.
void writeall(const char* s, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(STDOUT_FILENO, s + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // nothing more can be done from here
    done += static_cast<size_t>(w);
  }
}

void setmode(const termios& mode) {
  // At once: waiting for output to drain could hang on a stalled terminal.
  while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

// Async-signal-safe: used by the handlers as well as on the normal ways out.
void restoreraw() {
  if (!tty.active) return;
  tty.active = 0;
  writeall(tty.reset, tty.resetlen);
  setmode(tty.saved);
}

void addbytes(char* buf, size_t& len, size_t size, const char* s) {
  // Terminfo strings may carry padding "$<5>", which a terminal must not see.
  for (; s && *s && len < size - 1; s++) {
    if (s[0] == '$' && s[1] == '<') {
      const char* close = strchr(s, '>');
      if (close) {
        s = close;
        continue;
      }
    }
    buf[len++] = *s;
  }
}

void addreset(const char* s) { addbytes(tty.reset, tty.resetlen, sizeof tty.reset, s); }

const char* capability(const char* name) {
  const char* s = tigetstr(name);
  return s && s != reinterpret_cast<const char*>(-1) ? s : nullptr;
}

void addcap(const char* name) { addreset(capability(name)); }

// The bytes restoreraw sends: CAN first, which ends any sequence cut off by
// a signal, then the keyboard modes off, normal attributes, a visible
// cursor, the screen cleared, and out of the alternate screen (or,
// without one, the cursor to the bottom row: a row far below it, which
// terminals take as their last), and the terminal's saved lines cleared
// where it can (E3).  The clearing makes every way out look the same on
// every terminal: the dialogue, and any key on it, is gone.
// Made once at start, so a handler never meets it half written.  Coming
// back after a stop enters the alternate screen and the modes again.
void preparereset() {
  tty.resetlen = 0;
  addreset("\x18");
  if (tty.otherkeys) addreset(otherkeysoff);
  addreset(pasteoff);
  addcap("sgr0");
  addcap("cnorm");
  addcap("clear");
  const char* rmcup = capability("rmcup");
  if (rmcup && *rmcup) {
    addreset(rmcup);
  } else {
    const char* cup = capability("cup");
    if (cup) addreset(tiparm(cup, 9999, 0));
    addreset("\r\n");
  }
  tty.normallen = 0;
  addbytes(tty.normal, tty.normallen, sizeof tty.normal, capability("sgr0"));
  tty.forgetlen = 0;
  addbytes(tty.forget, tty.forgetlen, sizeof tty.forget, capability("E3"));
  addcap("E3");
  tty.enterlen = 0;
  addbytes(tty.enter, tty.enterlen, sizeof tty.enter, capability("smcup"));
  if (tty.otherkeys) addbytes(tty.enter, tty.enterlen, sizeof tty.enter, otherkeyson);
  addbytes(tty.enter, tty.enterlen, sizeof tty.enter, pasteon);
}

// A stop, from outside or by Ctrl-Z (which the raw terminal hands us as a
// key): the terminal goes back to the shell as it was, and comes back in
// draw when we continue.
void onstop(int) {
  const int e = errno;
  if (tty.active && !tty.stopped) {
    tty.stopped = 1;
    writeall(tty.reset, tty.resetlen);
    setmode(tty.saved);
  }
  raise(SIGSTOP);
  errno = e;
}

void oncontinue(int) {
  const int e = errno;
  continued = 1;
  if (tty.wake[1] >= 0) {
    ssize_t ignored = write(tty.wake[1], "c", 1);
    (void)ignored;
  }
  errno = e;
}

void onresize(int) {
  const int e = errno;
  resized = 1;
  if (tty.wake[1] >= 0) {
    ssize_t ignored = write(tty.wake[1], "w", 1);
    (void)ignored;
  }
  errno = e;
}

// The signals that end the process give the terminal back through the one
// chain of cleanups (platform/sigchain.h); resizes, stops and continues are
// the terminal's own.
void installsignals() {
  sigchainpush(restoreraw);
  const struct {
    int sig;
    void (*handler)(int);
  } plain[] = {{SIGWINCH, onresize}, {SIGCONT, oncontinue}, {SIGTSTP, onstop}};
  for (const auto& p : plain) {
    struct sigaction was{};
    if (p.sig == SIGTSTP && sigaction(p.sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    struct sigaction sa{};
    sa.sa_handler = p.handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(p.sig, &sa, &tty.old[p.sig]) == 0) tty.installed[p.sig] = true;
  }
}

void uninstallsignals() {
  sigchainpop(restoreraw);
  for (int sig = 1; sig < NSIG; sig++)
    if (tty.installed[sig]) {
      sigaction(sig, &tty.old[sig], nullptr);
      tty.installed[sig] = false;
    }
}

void closewake() {
  for (int& fd : tty.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// --- drawing ----------------------------------------------------------------

// PC colour numbers to the terminal's: the PC counts blue, green, red as
// bits 0, 1, 2; ANSI counts red, green, blue.
constexpr short ansi[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                           COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Colour pair of a text colour and background combination.  Pair 0 is the
// terminal's default, light grey on black; a terminal with no pair to spare
// (the Linux console has 64 for 8 x 8 combinations) gets that one for
// light grey on black, and its pair 7 for black on black.
short pairof(int combination) {
  if (!tty.pairszero) return static_cast<short>(1 + combination);
  constexpr int greyonblack = 7;
  if (combination == greyonblack) return 0;
  if (combination == 0) return greyonblack;
  return static_cast<short>(combination);
}

// The colour pair and extra attributes that show a cell attribute.
void lookof(uint8_t a, attr_t& attrs, short& pair) {
  const int fg = a & 0x0F, bg = (a >> 4) & 7;
  attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
  pair = 0;
  if (!tty.colour) {
    // No colours: bright text bold.  Black and blue, the dialogue's paper,
    // stay plain; the light grey of a selection bar is underlined; the
    // other backgrounds (the windows' cyan) are reversed.  So a selection
    // stands out from the window around it and a window from the screen.
    if (fg & 8) attrs |= A_BOLD;
    if (bg == 7)
      attrs |= A_UNDERLINE;
    else if (bg > 1)
      attrs |= A_REVERSE;
    return;
  }
  int combination;
  if (tty.bright16) {
    combination = fg + 16 * bg;
  } else {
    if (fg & 8) attrs |= A_BOLD;
    combination = (fg & 7) + 8 * bg;
  }
  pair = pairof(combination);
}

void setupcolours() {
  tty.colour = has_colors() && start_color() == OK;
  if (!tty.colour) return;
  tty.bright16 = COLORS >= 16 && COLOR_PAIRS > 128;
  const int fgs = tty.bright16 ? 16 : 8;
  if (COLOR_PAIRS < 8 * fgs) {
    tty.colour = false;  // too few pairs to show every combination
    return;
  }
  tty.pairszero = COLOR_PAIRS == 8 * fgs;
  for (int bg = 0; bg < 8; bg++)
    for (int fg = 0; fg < fgs; fg++) {
      const short pair = pairof(fg + fgs * bg);
      if (pair == 0) continue;  // fixed by the terminal
      init_pair(pair, static_cast<short>(ansi[fg & 7] + ((fg & 8) ? 8 : 0)), ansi[bg]);
    }
}

void putcell(int row, int col, uint8_t ch, uint8_t a) {
  attr_t attrs;
  short pair;
  lookof(a, attrs, pair);
  const wchar_t text[2] = {static_cast<wchar_t>(cp437tounicode(ch)), 0};
  cchar_t cc;
  setcchar(&cc, text, attrs, pair, nullptr);
  // The bottom-right cell of the terminal gives ERR (the cursor cannot move
  // on) but is written all the same.
  mvadd_wch(row, col, &cc);
}

// The rows that show the texts, broken between words to fit width columns; a word
// longer than a line is cut.
std::vector<std::string> wrapped(const std::vector<std::string>& texts, size_t width) {
  std::vector<std::string> rows;
  if (width == 0) return rows;
  for (const std::string& text : texts) {
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
      const size_t space = text.find(' ', at);
      std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
      at = space == std::string::npos ? text.size() : space + 1;
      while (word.size() > width) {
        if (!line.empty()) rows.push_back(std::move(line));
        line.clear();
        rows.push_back(word.substr(0, width));
        word.erase(0, width);
      }
      if (word.empty()) continue;
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        rows.push_back(std::move(line));
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) rows.push_back(std::move(line));
  }
  return rows;
}

void showtoosmall() {
  erase();
  attrset(A_NORMAL);
  const std::vector<std::string> message = {
      "The terminal is too small: " + std::to_string(COLS) + " columns, " + std::to_string(LINES) + " rows.",
      "This program needs at least " + std::to_string(screencols) + " columns and " +
          std::to_string(screenrows - 1) + " rows.",
      "Please enlarge the window; the screen comes back then.",
      "Typing waits until then: keys pressed now are ignored.",
  };
  int row = 0;
  for (const std::string& l : wrapped(message, static_cast<size_t>(COLS > 0 ? COLS : 0))) {
    if (row >= LINES) break;
    mvaddnstr(row++, 0, l.c_str(), COLS);
  }
  move(0, 0);
  refresh();
}

void checksize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  tty.toosmall = LINES < screenrows - 1 || COLS < screencols;
  tty.hiddenrows = LINES < screenrows ? 1 : 0;
  tty.drawnvalid = false;
  erase();
  clearok(curscr, TRUE);
  if (tty.toosmall) showtoosmall();
}

const uint8_t* rowof(const uint8_t* cells, int r) { return cells + 2 * static_cast<size_t>(r * screencols); }

bool samerow(const uint8_t* a, int ra, const uint8_t* b, int rb) {
  return memcmp(rowof(a, ra), rowof(b, rb), 2 * screencols) == 0;
}

// Whether a row that changes would show what another row shows now.
// ncurses then moves the rows by scrolling the terminal, and on many
// terminals (vt100, vt220, the Linux console, any without a second screen)
// a line scrolled off the top goes into the terminal's history, where a
// key on it would stay readable after the program ends.
bool rowsmove() {
  for (int to = 0; to < screenrows; to++) {
    if (samerow(screen.cells, to, tty.drawn, to)) continue;
    for (int from = 0; from < screenrows; from++)
      if (from != to && samerow(screen.cells, to, tty.drawn, from)) return true;
  }
  return false;
}

void draw() {
  if (!tty.active) return;
  if (continued) {
    // Back from a stop: our settings and the whole picture again (the
    // shell may have changed both, and the size may be new).
    continued = 0;
    setmode(tty.raw);
    if (tty.stopped) writeall(tty.enter, tty.enterlen);
    tty.stopped = 0;
    resized = 1;
  }
  if (tty.repaint) {
    // Whatever else wrote to the terminal may have left attributes or a
    // character set behind that ncurses does not know of.
    tty.repaint = false;
    writeall(tty.normal, tty.normallen);
    resized = 1;
  }
  if (resized) {
    resized = 0;
    checksize();
  }
  tty.lastdraw = nowms();
  if (tty.toosmall) return;
  if (tty.drawnvalid && tty.drawngeneration == screen.generation) return;
  // Rows that move are written again where they go instead: with what the
  // terminal shows forgotten, ncurses finds no row to move.
  if (tty.drawnvalid && rowsmove()) redrawwin(stdscr);
  for (int r = tty.hiddenrows; r < screenrows; r++)
    for (int c = 0; c < screencols; c++) {
      const size_t i = 2 * static_cast<size_t>(r * screencols + c);
      if (tty.drawnvalid && tty.drawn[i] == screen.cells[i] && tty.drawn[i + 1] == screen.cells[i + 1]) continue;
      putcell(r - tty.hiddenrows, c, screen.cells[i], screen.cells[i + 1]);
    }
  memcpy(tty.drawn, screen.cells, screenbytes);
  tty.drawnvalid = true;
  tty.drawngeneration = screen.generation;
  move(std::max(screen.currow - 1 - tty.hiddenrows, 0), screen.curcol - 1);
  refresh();
}

// --- keys -----------------------------------------------------------------

// Ctrl-Z: stops the process as a job, as the terminal's own suspend key
// would (raw input turned that off); the handler of SIGTSTP gives the
// terminal back.  Where SIGTSTP is ignored (no job control) the key does
// nothing.
void suspend() { raise(SIGTSTP); }

// Looks through the key bytes appended from position from: a Ctrl-C ends
// the process, a Ctrl-Z is taken out and stops it.
void controlkeys(keyqueue& q, size_t from) {
  bool stop = false;
  for (size_t i = from; i < q.size();) {
    if (q[i] == 0) {
      i += i + 1 < q.size() && q[i + 1] == scan::pasted ? 3 : 2;  // the scan code, and a pasted character
    } else if (q[i] == 3) {
      terminalbreak();
    } else if (q[i] == ctrll) {
      tty.repaint = true;
      i++;
    } else if (q[i] == ctrlz) {
      q.erase(q.begin() + static_cast<std::ptrdiff_t>(i));
      stop = true;
    } else {
      i++;
    }
  }
  if (stop) suspend();
}

void decodeinto(keyqueue& q, bool final) {
  const size_t before = q.size();
  const size_t used = decodekeys(tty.decoder, tty.pending.data(), tty.pending.size(), final, q);
  tty.pending.erase(tty.pending.begin(), tty.pending.begin() + static_cast<std::ptrdiff_t>(used));
  controlkeys(q, before);
}

// Decodes the terminal bytes that came into key bytes.  Keys that arrive
// while the screen cannot be shown are dropped: nobody sees what they
// would do (Ctrl-C and Ctrl-Z still work).
void decodepending(keyqueue& q, bool final) {
  if (!tty.toosmall) {
    decodeinto(q, final);
    return;
  }
  keyqueue hidden;
  decodeinto(hidden, final);
}

// False when the terminal is gone (end of input or a read error).
bool readinput() {
  uint8_t buf[4096];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n > 0) {
    tty.pending.insert(tty.pending.end(), buf, buf + n);
    explicit_bzero(buf, static_cast<size_t>(n));  // typed keys
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

[[noreturn]] void terminalgone() {
  // No key can ever come: end as Ctrl-Break does.
  terminalbreak();
}

void drainwake() {
  char buf[64];
  while (read(tty.wake[0], buf, sizeof buf) > 0) {
  }
}

// Waits for terminal bytes, a resize or a continue, and decodes what came.
void waitinput(keyqueue& q) {
  pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {tty.wake[0], POLLIN, 0}};
  const int r = poll(p, 2, tty.pending.empty() ? -1 : escwaitms);
  if (r < 0) {
    if (errno == EINTR) return;
    terminalgone();
  }
  if (r == 0) {
    decodepending(q, true);  // nothing followed: ESC alone, or a broken piece dropped
    return;
  }
  if (p[1].revents) drainwake();
  if (p[0].revents && !readinput()) terminalgone();
  decodepending(q, false);  // at once: what comes while the screen is hidden is dropped
}

// The keyboard source: draws, then waits for terminal bytes and decodes them.
void readterminal(keyqueue& q) {
  for (;;) {
    draw();
    decodepending(q, false);
    if (!q.empty() && !tty.toosmall) return;
    waitinput(q);
  }
}

// Before every key read: the picture is brought up to date, and while the
// screen cannot be shown no key acts, not even one typed ahead.
void holdkeys() {
  draw();
  while (tty.toosmall) {
    waitinput(kbd.queue);  // what comes now is dropped
    draw();
  }
}

// The keys typed before the screen showed what it shows now, without
// waiting.  Input is read only just before a picture is drawn, so when the
// last picture is up to date, what was read came before it and what is
// still unread came after; otherwise all that came so far is taken and the
// picture drawn after.
void collectkeys(keyqueue& q) {
  if (tty.drawnvalid && tty.drawngeneration == screen.generation) {
    decodepending(q, false);
    return;
  }
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN) || !readinput()) break;
  }
  decodepending(q, false);
  draw();
}

// After each write to the screen model: now and then draw, and notice a
// Ctrl-C typed while the program works.
void afterwrite() {
  if (nowms() - tty.lastdraw < drawintervalms) return;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && readinput()) decodepending(kbd.queue, false);
  draw();
}

}  // namespace

bool terminalstart(std::string& error) {
  if (tty.active) return true;
  if (!isatty(STDIN_FILENO)) {
    error = "standard input is not a terminal; this program must be run on one";
    return false;
  }
  if (!isatty(STDOUT_FILENO)) {
    error = "standard output is not a terminal; this program must be run on one";
    return false;
  }
  // ncursesw writes UTF-8 only in a UTF-8 locale; the screen needs it.
  const char* loc = setlocale(LC_CTYPE, "");
  if (!loc || strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    if (!setlocale(LC_CTYPE, "C.UTF-8") || strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
      error = "no UTF-8 locale is available to show the screen";
      return false;
    }
  }
  if (tcgetattr(STDIN_FILENO, &tty.saved) != 0) {
    error = std::string("cannot read the terminal settings: ") + strerror(errno);
    return false;
  }
  if (pipe2(tty.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot create a pipe: ") + strerror(errno);
    return false;
  }
  // The terminal type is looked up first on its own: a failing newterm
  // leaves memory behind that nothing frees.
  int found = 0;
  const bool known = setupterm(nullptr, STDOUT_FILENO, &found) == OK;
  // Without cursor addressing a full screen cannot be drawn (a "dumb" terminal).
  const char* cup = known ? tigetstr("cup") : nullptr;
  const bool addressable = cup && cup != reinterpret_cast<const char*>(-1);
  if (known) del_curterm(cur_term);
  if (!addressable) {
    const char* t = getenv("TERM");
    if (!t || !*t)
      error = "the terminal type is not set (TERM); it is needed to show a screen";
    else
      error = std::string("the terminal type \"") + t + "\" (TERM) is unknown or cannot show a screen";
    closewake();
    return false;
  }
  // Ours go in before ncurses starts, so it installs none of its own.
  installsignals();
  tty.scr = newterm(nullptr, stdout, stdin);
  if (!tty.scr) {
    error = "the terminal cannot be set up for a full screen";
    uninstallsignals();
    closewake();
    return false;
  }
  set_term(tty.scr);
  const char* type = getenv("TERM");
  tty.otherkeys = (type && (strncmp(type, "xterm", 5) == 0 || strncmp(type, "tmux", 4) == 0)) || getenv("TMUX");
  preparereset();
  tty.active = 1;
  raw();
  noecho();
  nonl();
  typeahead(-1);  // draw completely even when keys are waiting
  curs_set(1);
  setupcolours();

  // Every control key must reach the program: no signals, flow control,
  // CR translation or literal-next on input.
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) {
    error = std::string("cannot read the terminal settings: ") + strerror(errno);
    terminalstop();
    return false;
  }
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | INPCK | PARMRK);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
    error = std::string("cannot set the terminal to raw input: ") + strerror(errno);
    terminalstop();
    return false;
  }
  def_prog_mode();
  tty.raw = t;

  tty.pending.clear();
  tty.decoder = keydecoder{};
  tty.drawnvalid = false;
  resized = 0;
  continued = 0;
  tty.stopped = 0;
  checksize();
  if (tty.otherkeys) writeall(otherkeyson, strlen(otherkeyson));
  writeall(pasteon, strlen(pasteon));
  kbd.source = readterminal;
  kbd.hold = holdkeys;
  kbd.collect = collectkeys;
  screen.afterwrite = afterwrite;
  draw();
  return true;
}

void terminalstop() {
  if (!tty.active) return;
  if (kbd.source == readterminal) kbd.source = nullptr;
  if (kbd.hold == holdkeys) kbd.hold = nullptr;
  if (kbd.collect == collectkeys) kbd.collect = nullptr;
  if (screen.afterwrite == afterwrite) screen.afterwrite = nullptr;
  // The screen is cleared before it is given back, as the signal path
  // does, so no terminal keeps the dialogue readable.
  attrset(A_NORMAL);
  bkgdset(' ');
  clear();
  refresh();
  endwin();  // sends what the terminal needs to be itself again
  writeall(tty.forget, tty.forgetlen);
  if (tty.otherkeys) writeall(otherkeysoff, strlen(otherkeysoff));
  writeall(pasteoff, strlen(pasteoff));
  tty.active = 0;
  while (tcsetattr(STDIN_FILENO, TCSADRAIN, &tty.saved) != 0 && errno == EINTR) {
  }
  delscreen(tty.scr);
  tty.scr = nullptr;
  uninstallsignals();
  closewake();
}

void terminalbreak() {
  terminalstop();
  // What a signal's end would undo goes here too: the program's
  // temporaries, through the one chain.  The terminal is given back first,
  // its screen cleared, and is off the chain by then.
  sigchainrun();
  std::exit(255);
}
