/*
 * Runs a program on a pseudo-terminal and feeds what it writes into a libvterm emulator, so that
 * tests can ask what the screen shows. vtstart opens the terminal, forks the child and builds the
 * emulator; the session then carries the descriptors, the emulator, the raw output and the child's
 * state. Nothing runs in the background: output reaches the emulator only inside calls that read,
 * chiefly vtpump and the waits built on it, while the cell, row and dump functions show the
 * picture as of the last read. Reading also sends the emulator's replies back to the program.
 * vtclose ends the child and releases the terminal, and vtstart calls it first, so a session can
 * be used again.
 */
#include "testing/vtermharness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

extern char** environ;

namespace {

constexpr size_t keptoutput = 1 << 20;  // enough for a dump, bounded for long runs

// Monotonic time, so a change of the system clock cannot stretch or cut short a timeout.
int64_t nowms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int settermprop(VTermProp prop, VTermValue* val, void* user) {
  auto* t = static_cast<vtsession*>(user);
  if (prop == VTERM_PROP_ALTSCREEN) t->altscreen = val->boolean != 0;
  if (prop == VTERM_PROP_CURSORVISIBLE) t->cursorvisible = val->boolean != 0;
  return 1;
}

// Keeps only the first code point of each cell. A cell without one becomes a space, so columns
// stay in place.
int pushline(int cols, const VTermScreenCell* cells, void* user) {
  auto* t = static_cast<vtsession*>(user);
  std::string line;
  for (int c = 0; c < cols; c++) appendutf8(line, cells[c].chars[0] ? static_cast<char32_t>(cells[c].chars[0]) : U' ');
  t->scrollback.push_back(std::move(line));
  return 1;
}

const VTermScreenCallbacks screencallbacks = {
    nullptr, nullptr, nullptr, settermprop, nullptr, nullptr, pushline, nullptr,
};

// Answers the emulator gives to the program's queries go back as input.
void sendreplies(vtsession& t) {
  char buf[256];
  for (;;) {
    const size_t n = vterm_output_read(t.vt, buf, sizeof buf);
    if (n == 0) return;
    size_t done = 0;
    while (done < n) {
      const ssize_t w = write(t.master, buf + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;  // the program is not reading; the reply is not worth blocking for
      done += static_cast<size_t>(w);
    }
  }
}

void notechild(vtsession& t) {
  // The pid test matters: waitpid with -1 would collect any child of the test process. Once exited
  // is set the pid is reaped and must not be waited for again.
  if (t.exited || t.pid <= 0) return;
  int st = 0;
  const pid_t r = waitpid(t.pid, &st, WNOHANG);
  if (r == t.pid) {
    t.exited = true;
    t.status = st;
  }
}

// Reads what is there now; true when something was read.
bool readsome(vtsession& t) {
  bool any = false;
  char buf[8192];
  for (;;) {
    // The master is non-blocking, so the loop ends with EAGAIN when nothing is left. It must read
    // until then, because callers look at the screen right after.
    const ssize_t n = read(t.master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    vterm_input_write(t.vt, buf, static_cast<size_t>(n));
    // Drops the older half at once instead of a little on each read. With 1044000 bytes stored, a
    // read of 8192 would pass 1048576, so 522000 go and 530192 remain after the append.
    if (t.output.size() + static_cast<size_t>(n) > keptoutput) t.output.erase(0, t.output.size() / 2);
    t.output.append(buf, static_cast<size_t>(n));
    sendreplies(t);
  }
  return any;
}

std::string envname(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Later entries win: the inherited environment, then the defaults, then the caller's. LINES and
// COLUMNS are removed by default, since inherited values would describe some other terminal than
// this one.
std::vector<std::string> childenv(const std::vector<std::string>& extra) {
  std::vector<std::string> defaults = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "LINES=",
                                       "COLUMNS="};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; e++) env.emplace_back(*e);
  auto set = [&env](const std::string& entry) {
    const std::string name = envname(entry);
    std::erase_if(env, [&](const std::string& s) { return envname(s) == name; });
    // An entry with an empty value only removes: "LINES=" has 6 characters, no more than the
    // name's 5 plus 1, so nothing is added back.
    if (entry.size() > name.size() + 1) env.push_back(entry);
  };
  for (const auto& d : defaults) set(d);
  for (const auto& x : extra) set(x);
  return env;
}

// Empty when the listed flags and the character size agree; other settings, such as the control
// characters, are not compared. A lost echo reads "ECHO off (was on); ".
std::string flagdiffs(const termios& was, const termios& now) {
  struct flag {
    tcflag_t termios::*field;
    tcflag_t bit;
    const char* name;
  };
  static const flag flags[] = {
      {&termios::c_lflag, ICANON, "ICANON"}, {&termios::c_lflag, ECHO, "ECHO"},
      {&termios::c_lflag, ISIG, "ISIG"},     {&termios::c_lflag, IEXTEN, "IEXTEN"},
      {&termios::c_lflag, ECHOE, "ECHOE"},   {&termios::c_lflag, ECHOK, "ECHOK"},
      {&termios::c_iflag, ICRNL, "ICRNL"},   {&termios::c_iflag, IXON, "IXON"},
      {&termios::c_iflag, INLCR, "INLCR"},   {&termios::c_iflag, IGNCR, "IGNCR"},
      {&termios::c_iflag, ISTRIP, "ISTRIP"}, {&termios::c_oflag, OPOST, "OPOST"},
      {&termios::c_oflag, ONLCR, "ONLCR"},
  };
  std::string why;
  for (const auto& f : flags) {
    const bool a = (was.*f.field & f.bit) != 0, b = (now.*f.field & f.bit) != 0;
    if (a != b) why += std::string(f.name) + (b ? " on" : " off") + " (was " + (a ? "on" : "off") + "); ";
  }
  if ((was.c_cflag & CSIZE) != (now.c_cflag & CSIZE)) why += "character size changed; ";
  return why;
}

}  // namespace

vtsession::~vtsession() { vtclose(*this); }

bool vtstart(vtsession& t, const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env, int cols, int rows) {
  // Must come before the resets below, because closing a running session sets exited and status.
  vtclose(t);
  t.error.clear();
  t.output.clear();
  t.scrollback.clear();
  t.exited = false;
  t.status = 0;
  t.altscreen = false;
  t.cursorvisible = true;
  t.cols = cols;
  t.rows = rows;
  if (argv.empty()) {
    t.error = "no program given";
    return false;
  }
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    t.error = std::string("openpty: ") + strerror(errno);
    return false;
  }
  // Other sessions' children must not hold this terminal open.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Read before the fork, so the child cannot have changed anything yet; vtmoderestored compares
  // against this.
  if (tcgetattr(slave, &t.initialmode) != 0) {
    t.error = std::string("tcgetattr: ") + strerror(errno);
    close(master);
    close(slave);
    return false;
  }

  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> envs = childenv(env);
  // These arrays point into argv and envs, so neither may change or go away before execve has run
  // in the child.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  const std::string failmsg = "vtermharness: cannot start " + argv[0] + "\r\n";

  const pid_t pid = fork();
  if (pid < 0) {
    t.error = std::string("fork: ") + strerror(errno);
    close(master);
    close(slave);
    return false;
  }
  if (pid == 0) {
    close(master);
    // Makes the slave the child's controlling terminal and its descriptors 0, 1 and 2. The failure
    // messages written to 2 below therefore show up on the emulated screen.
    if (login_tty(slave) != 0) _exit(127);
    // Blocked and ignored signals survive execve, so whatever the test process had set would
    // otherwise be passed on to the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGWINCH, SIGCHLD}) signal(sig, SIG_DFL);
    // Done before execve, so a relative argv[0] is looked up from cwd. By now vtstart may already
    // have returned true in the parent: a failure here or in execve appears as exit code 127, not
    // in t.error.
    if (chdir(cwd.c_str()) != 0) {
      ssize_t ignored = write(2, failmsg.data(), failmsg.size());
      (void)ignored;
      _exit(127);
    }
    execve(cargv[0], cargv.data(), cenv.data());
    ssize_t ignored = write(2, failmsg.data(), failmsg.size());
    (void)ignored;
    // _exit rather than exit, so the child neither runs the test process's exit handlers nor
    // flushes its copied stdio buffers.
    _exit(127);
  }

  t.pid = pid;
  t.master = master;
  t.slave = slave;
  // readsome and vtsend rely on this: without it a read with no output waiting would hang the
  // test.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  t.vt = vterm_new(rows, cols);
  vterm_set_utf8(t.vt, 1);
  t.vs = vterm_obtain_screen(t.vt);
  // The emulator keeps the address of t for its callbacks, so the session must stay where it is
  // until vtclose.
  vterm_screen_set_callbacks(t.vs, &screencallbacks, &t);
  vterm_screen_enable_altscreen(t.vs, 1);
  vterm_screen_reset(t.vs, 1);
  return true;
}

void vtsend(vtsession& t, std::string_view bytes) {
  size_t done = 0;
  // One limit of ten seconds for the whole call, not per write. When it passes, or the child
  // exits, the remaining bytes are dropped without a report.
  const int64_t until = nowms() + 10000;
  while (done < bytes.size() && t.master >= 0) {
    const ssize_t w = write(t.master, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return;
    // The input queue is full: let the program run and drain its output.
    vtpump(t, 10);
    if (t.exited || nowms() > until) return;
  }
}

void vtstray(vtsession& t, std::string_view bytes) {
  // Through the terminal's own side, after what the program wrote so far.
  readsome(t);
  // Goes to the emulator only; the program does not receive these bytes, though replies to queries
  // among them do reach it as input.
  vterm_input_write(t.vt, bytes.data(), bytes.size());
  t.output.append(bytes);
  sendreplies(t);
}

void vtpump(vtsession& t, int ms) {
  if (t.master < 0) return;
  pollfd p{t.master, POLLIN, 0};
  const int r = poll(&p, 1, ms);
  if (r > 0) readsome(t);
  // Checked after the read, since the child can write and exit in between; the second read picks
  // that up.
  notechild(t);
  if (t.exited) readsome(t);  // the last words may follow the exit
}

bool vtwaitfor(vtsession& t, const std::function<bool()>& cond, int timeoutms) {
  readsome(t);
  if (cond()) return true;
  const int64_t until = nowms() + timeoutms;
  for (;;) {
    const int64_t left = until - nowms();
    if (left <= 0) return cond();
    // Waits in slices of at most 20 ms. The session holds the slave open, so an exit without
    // output does not wake poll; the short slice is what gets it noticed soon.
    vtpump(t, static_cast<int>(left < 20 ? left : 20));
    if (cond()) return true;
  }
}

bool vtwaittext(vtsession& t, std::string_view utf8, int timeoutms) {
  return vtwaitfor(
      t,
      [&] {
        for (int r = 1; r <= t.rows; r++)
          if (vtrowtext(t, r).find(utf8) != std::string::npos) return true;
        return false;
      },
      timeoutms);
}

bool vtwaitexit(vtsession& t, int timeoutms) {
  return vtwaitfor(t, [&] { return t.exited; }, timeoutms);
}

bool vtwaitstopped(vtsession& t, int timeoutms) {
  return vtwaitfor(
      t,
      [&] {
        int st = 0;
        // WUNTRACED makes waitpid report stops too. Each stop is reported once, so a second call
        // waits for a new one; notechild does not ask for stops and so cannot use the report up.
        return !t.exited && waitpid(t.pid, &st, WNOHANG | WUNTRACED) == t.pid && WIFSTOPPED(st);
      },
      timeoutms);
}

int vtexitcode(const vtsession& t) {
  if (!t.exited || !WIFEXITED(t.status)) return -1;
  return WEXITSTATUS(t.status);
}

int vtexitsignal(const vtsession& t) {
  if (!t.exited || !WIFSIGNALED(t.status)) return 0;
  return WTERMSIG(t.status);
}

vtcell vtcellat(const vtsession& t, int col, int row) {
  vtcell c;
  // Outside the screen, or without an emulator, the answer is a default blank cell, not an error.
  if (!t.vs || col < 1 || row < 1 || col > t.cols || row > t.rows) return c;
  VTermScreenCell sc{};
  // libvterm counts from 0 and puts the row first: column 80, row 25 becomes {24, 79}.
  VTermPos pos{row - 1, col - 1};
  if (!vterm_screen_get_cell(t.vs, pos, &sc)) return c;
  c.ch = sc.chars[0] ? static_cast<char32_t>(sc.chars[0]) : U' ';
  auto colour = [](const VTermColor& vc, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&vc) : VTERM_COLOR_IS_DEFAULT_BG(&vc)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&vc)) return static_cast<int>(vc.indexed.idx);
    // A direct RGB colour, kept apart from -1 for the default; vtpcattr rejects both as negative.
    return -2;
  };
  c.fg = colour(sc.fg, true);
  c.bg = colour(sc.bg, false);
  c.blink = sc.attrs.blink != 0;
  c.bold = sc.attrs.bold != 0;
  c.reverse = sc.attrs.reverse != 0;
  c.underline = sc.attrs.underline != 0;
  return c;
}

int vtpcattr(const vtcell& c) {
  // ANSI palette index to PC colour number: ANSI counts red, green, blue
  // as bits 0, 1, 2, the PC blue, green, red.
  static constexpr int pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (c.fg < 0 || c.fg > 15 || c.bg < 0 || c.bg > 7) return -1;
  // Foreground 11 on background 4: pc[3] is 6, with bit 3 kept gives 14; pc[4] is 1, shifted gives
  // 16; together 0x1e, or 0x9e with blink. Bold and reverse do not count.
  return pc[c.fg & 7] | (c.fg & 8) | (pc[c.bg] << 4) | (c.blink ? 0x80 : 0);
}

std::string vtrowtext(const vtsession& t, int row) {
  std::string s;
  // The result is UTF-8, so a byte offset in it equals a column offset only while the row is plain
  // ASCII.
  for (int c = 1; c <= t.cols; c++) appendutf8(s, vtcellat(t, c, row).ch);
  return s;
}

std::string vtscreentext(const vtsession& t) {
  std::string s;
  for (int r = 1; r <= t.rows; r++) {
    if (r > 1) s += '\n';
    s += vtrowtext(t, r);
  }
  return s;
}

int vtcursorcol(const vtsession& t) {
  // Real positions start at 1, so 0 means there is no emulator.
  if (!t.vt) return 0;
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(t.vt), &pos);
  return pos.col + 1;
}

int vtcursorrow(const vtsession& t) {
  if (!t.vt) return 0;
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(t.vt), &pos);
  return pos.row + 1;
}

void vtresize(vtsession& t, int cols, int rows) {
  if (t.master < 0) return;
  readsome(t);  // what was written for the old size lands there
  t.cols = cols;
  t.rows = rows;
  // The emulator changes before the kernel is told, so what the program redraws on SIGWINCH is
  // already interpreted at the new size.
  vterm_set_size(t.vt, rows, cols);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(t.master, TIOCSWINSZ, &ws);
}

termios vtmode(const vtsession& t) {
  termios m{};
  // With the slave closed the result is all zeros, not the last known settings.
  if (t.slave >= 0) tcgetattr(t.slave, &m);
  return m;
}

bool vtmoderestored(const vtsession& t, std::string* why) {
  if (t.slave < 0) {
    if (why) *why = "no terminal";
    return false;
  }
  const std::string d = flagdiffs(t.initialmode, vtmode(t));
  if (why) *why = d;
  return d.empty();
}

std::string vtdump(const vtsession& t) {
  std::string s = "\n--- terminal " + std::to_string(t.cols) + "x" + std::to_string(t.rows) + ", cursor at column " +
                  std::to_string(vtcursorcol(t)) + " row " + std::to_string(vtcursorrow(t)) +
                  (t.cursorvisible ? "" : " (hidden)") + (t.altscreen ? ", alternate screen" : ", normal screen");
  if (!t.exited)
    s += ", running";
  else if (WIFEXITED(t.status))
    s += ", exited with " + std::to_string(WEXITSTATUS(t.status));
  else if (WIFSIGNALED(t.status))
    s += ", killed by signal " + std::to_string(WTERMSIG(t.status));
  std::string why;
  if (t.slave >= 0 && !vtmoderestored(t, &why)) s += "\n    line settings differ from the start: " + why;
  s += "\n";
  for (int r = 1; r <= t.rows; r++) {
    char num[16];
    snprintf(num, sizeof num, "%2d|", r);
    s += num + vtrowtext(t, r) + "|\n";
  }
  // The tail of the raw output, escaped, shows what the program last sent.
  const size_t tail = 400;
  // The cut is by bytes, so the tail may begin in the middle of an escape sequence or a UTF-8
  // character.
  const std::string_view raw =
      t.output.size() > tail ? std::string_view(t.output).substr(t.output.size() - tail) : std::string_view(t.output);
  s += "--- last output: ";
  for (char ch : raw) {
    // Where char is signed, UTF-8 bytes would be negative and pass for control characters; as
    // unsigned they are copied unchanged.
    const auto u = static_cast<unsigned char>(ch);
    if (u == 0x1b)
      s += "\\e";
    else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", u);
      s += hex;
    } else
      s += ch;
  }
  s += "\n";
  return s;
}

void vtclose(vtsession& t) {
  if (t.pid > 0 && !t.exited) {
    kill(t.pid, SIGKILL);
    int st = 0;
    // Waits without WNOHANG, as SIGKILL ends even a stopped child, and leaves no zombie. exited
    // and status are kept, so vtexitcode and vtexitsignal still answer after closing.
    if (waitpid(t.pid, &st, 0) == t.pid) {
      t.exited = true;
      t.status = st;
    }
  }
  t.pid = -1;
  if (t.master >= 0) close(t.master);
  if (t.slave >= 0) close(t.slave);
  t.master = t.slave = -1;
  // Frees the screen along with the terminal, so vs is only cleared. Resetting every handle makes
  // a second call harmless, which the destructor needs after an explicit close.
  if (t.vt) vterm_free(t.vt);
  t.vt = nullptr;
  t.vs = nullptr;
}
