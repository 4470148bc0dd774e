// Test support: runs a program on a pseudo-terminal and reads its screen
// back through libvterm, a terminal emulator, as a user's terminal would
// show it.
//
// Typical use in a test:
//
//   vtsession t;
//   ASSERT_TRUE(vtstart(t, {"/path/to/VekU"}, workdir)) << t.error;
//   ASSERT_TRUE(vtwaittext(t, "Version 6.00")) << vtdump(t);
//   vtsend(t, "secret\r");
//   vtsend(t, vtkey::f2);
//   ASSERT_TRUE(vtwaitfor(t, [&] { return vtrowtext(t, 25).starts_with("Do you"); })) << vtdump(t);
//   vtsend(t, "y");
//   ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
//   EXPECT_EQ(vtexitcode(t), 0);
//   EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
//
// Columns and rows count from 1, like the text screen.  Every wait polls:
// it feeds the program's output into the emulator and tests its condition
// until that holds or the timeout passes; nothing here sleeps and then
// asserts.  A program's update of the screen can arrive in several reads
// (rows in any order), so put everything a test asserts about one picture
// into the condition it waits for, not only one sign of it.  The child runs with TERM=xterm-256color and a UTF-8 locale
// unless the caller's environment entries say otherwise.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

// One cell as the emulator shows it.  Colours are palette indexes (the
// ANSI order: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan,
// 7 white, 8..15 their bright forms), or -1 for the terminal's default.
struct vtcell {
  char32_t ch = U' ';  // a blank cell reads as a space
  int fg = -1, bg = -1;
  bool blink = false, bold = false, reverse = false, underline = false;
};

struct vtsession {
  VTerm* vt = nullptr;
  VTermScreen* vs = nullptr;
  int master = -1;   // our side of the pseudo-terminal
  int slave = -1;    // kept open so the line settings can be read after the child exits
  pid_t pid = -1;
  int cols = 80, rows = 25;
  bool exited = false;
  int status = 0;            // waitpid status once exited
  bool altscreen = false;    // the emulator's alternate screen is in use
  bool cursorvisible = true;
  termios initialmode{};     // line settings the child was started with
  std::string error;         // why vtstart failed
  std::string output;        // everything the child wrote, for dumps
  // Every line the emulator moved off the top of its normal screen into
  // its history (the lines a user could scroll back to), oldest first.
  std::vector<std::string> scrollback;

  vtsession() = default;
  vtsession(const vtsession&) = delete;
  vtsession& operator=(const vtsession&) = delete;
  ~vtsession();
};

// Starts argv[0] (a path) with its arguments in directory cwd on a
// cols x rows pseudo-terminal in cooked mode.  env holds extra "NAME=value"
// entries (they override the defaults; "NAME=" with nothing after the =
// removes NAME).  False with t.error set when it cannot start.
bool vtstart(vtsession& t, const std::vector<std::string>& argv, const std::string& cwd = ".",
             const std::vector<std::string>& env = {}, int cols = 80, int rows = 25);

// Bytes as the terminal sends them for keys (xterm).
namespace vtkey {
inline constexpr std::string_view up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", left = "\x1b[D";
inline constexpr std::string_view home = "\x1b[H", end = "\x1b[F";
inline constexpr std::string_view ins = "\x1b[2~", del = "\x1b[3~", pgup = "\x1b[5~", pgdn = "\x1b[6~";
inline constexpr std::string_view ctrlleft = "\x1b[1;5D", ctrlright = "\x1b[1;5C";
inline constexpr std::string_view ctrlhome = "\x1b[1;5H", ctrlend = "\x1b[1;5F";
inline constexpr std::string_view f1 = "\x1bOP", f2 = "\x1bOQ", f3 = "\x1bOR", f4 = "\x1bOS";
inline constexpr std::string_view f5 = "\x1b[15~", f6 = "\x1b[17~", f7 = "\x1b[18~", f8 = "\x1b[19~";
inline constexpr std::string_view f9 = "\x1b[20~", f10 = "\x1b[21~";
inline constexpr std::string_view enter = "\r", ctrlenter = "\x1b[13;5u", esc = "\x1b", backspace = "\x7f";
inline constexpr std::string_view ctrlc = "\x03";
}  // namespace vtkey

// Writes bytes to the program's terminal input, all of them, feeding the
// emulator meanwhile so the program can never block us by a full pipe.
void vtsend(vtsession& t, std::string_view bytes);

// Writes bytes to the terminal as another program would (a broadcast
// message, stray output of a job): the emulator shows them over the
// program's picture.
void vtstray(vtsession& t, std::string_view bytes);

// Feeds the emulator with what the program wrote, waiting up to ms for the
// first bytes; notes the child's exit.
void vtpump(vtsession& t, int ms);

// Polls until cond() holds (true) or timeoutms passes (false).  The
// condition is tested first without waiting.
bool vtwaitfor(vtsession& t, const std::function<bool()>& cond, int timeoutms = 15000);
// Waits until the UTF-8 text appears anywhere on one screen row.
bool vtwaittext(vtsession& t, std::string_view utf8, int timeoutms = 15000);
// Waits for the child to end; the rest of its output is fed in.
bool vtwaitexit(vtsession& t, int timeoutms = 15000);
// Waits until the child has stopped (a job-control stop), feeding the
// emulator meanwhile.
bool vtwaitstopped(vtsession& t, int timeoutms = 15000);

// Exit status 0..255 after a normal exit, -1 otherwise (still running or killed).
int vtexitcode(const vtsession& t);
// The signal that ended the child, 0 when none.
int vtexitsignal(const vtsession& t);

vtcell vtcellat(const vtsession& t, int col, int row);
// The PC attribute byte a cell shows (text colour 0..15 in bits 0-3,
// background 0..7 in bits 4-6, blink in bit 7): the palette mapped back
// from the ANSI order.  -1 when its colours are no PC colours (the
// terminal's default, a bright background, a direct RGB colour).
int vtpcattr(const vtcell& c);
std::string vtrowtext(const vtsession& t, int row);  // UTF-8, trailing blanks kept
std::string vtscreentext(const vtsession& t);        // rows joined by '\n'
int vtcursorcol(const vtsession& t);
int vtcursorrow(const vtsession& t);

// Changes the terminal's size; the child gets SIGWINCH.
void vtresize(vtsession& t, int cols, int rows);

// The pseudo-terminal's line settings now (readable after the child exits).
termios vtmode(const vtsession& t);
// Whether the line settings are back to what the child started with
// (canonical input, echo, signals, flow control, CR translation and output
// processing); on false, why goes to *why when given.
bool vtmoderestored(const vtsession& t, std::string* why = nullptr);

// The whole screen, the cursor, the modes and the exit state, for the
// message of a failing assertion.
std::string vtdump(const vtsession& t);

// Ends the child (SIGKILL) if it still runs and frees everything; the
// destructor does it too.
void vtclose(vtsession& t);
