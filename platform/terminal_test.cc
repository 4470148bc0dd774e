// End to end: the demo program on the terminal layer runs on an 80x25
// pseudo-terminal under libvterm; keys go in as a terminal sends them, and
// the emulator's picture must equal the program's screen model.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "platform/textscreen.h"
#include "testing/tempdir.h"
#include "testing/vtermharness.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

struct demo {
  vektest::tempdir tmp{"termtest"};
  const std::string dir = tmp.path;
  const std::string dumpfile = tmp.at("model");
  vtsession t;

  ~demo() { vtclose(t); }
  bool start(int cols = 80, int rows = 25) { return vtstart(t, {TERMDEMO, dumpfile}, dir, {}, cols, rows); }
};

// The PC colour as the terminal's palette index (PC 1 is blue, ANSI 4).
int ansicolour(int pc) {
  static constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return ansi[pc & 7] + ((pc & 8) ? 8 : 0);
}

std::string readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Differences between the emulator's picture and a model dump; empty when
// every character, colour, blink bit and the cursor agree.  The terminal's
// row r shows the model's row r + hidden.
std::string differences(const vtsession& t, const std::string& model, int hidden = 0) {
  if (model.size() != screenbytes + 2) return "no model dump";
  std::string why;
  int shown = 0;
  for (int r = 1 + hidden; r <= screenrows; r++)
    for (int c = 1; c <= screencols; c++) {
      const size_t i = 2 * static_cast<size_t>((r - 1) * screencols + c - 1);
      const auto ch = static_cast<uint8_t>(model[i]), a = static_cast<uint8_t>(model[i + 1]);
      const vtcell cell = vtcellat(t, c, r - hidden);
      // With 16 colours nothing else is needed: bold, reverse or underline would be a fault.
      const bool same = cell.ch == cp437tounicode(ch) && cell.fg == ansicolour(a & 15) &&
                        cell.bg == ansicolour((a >> 4) & 7) && cell.blink == ((a & 0x80) != 0) && !cell.bold &&
                        !cell.reverse && !cell.underline;
      if (!same && shown++ < 10) {
        char line[200];
        snprintf(line, sizeof line, "cell %d,%d: model byte %02X attr %02X, terminal U+%04X fg %d bg %d blink %d bold %d "
                 "reverse %d underline %d\n",
                 c, r, ch, a, static_cast<unsigned>(cell.ch), cell.fg, cell.bg, cell.blink, cell.bold, cell.reverse,
                 cell.underline);
        why += line;
      }
    }
  const int col = static_cast<uint8_t>(model[screenbytes]), row = static_cast<uint8_t>(model[screenbytes + 1]);
  if (vtcursorcol(t) != col || vtcursorrow(t) != row - hidden)
    why += "cursor: model " + std::to_string(col) + "," + std::to_string(row) + ", terminal " +
           std::to_string(vtcursorcol(t)) + "," + std::to_string(vtcursorrow(t)) + "\n";
  return why;
}

std::string keyrow(const vtsession& t) { return vtrowtext(t, 14); }

// Waits for the echo of read number n showing code.
bool waitecho(demo& d, int n, const std::string& code) {
  const std::string want = "keys: #" + std::to_string(n) + " " + code + " ";
  return vtwaitfor(d.t, [&] { return keyrow(d.t).starts_with(want); });
}

// Asks for a dump and waits until the picture equals it.
void expectpictureismodel(demo& d, int hidden = 0) {
  unlink(d.dumpfile.c_str());
  vtsend(d.t, "\x1b[21~");  // F10
  ASSERT_TRUE(vtwaitfor(d.t, [&] { return access(d.dumpfile.c_str(), F_OK) == 0; })) << vtdump(d.t);
  const std::string model = readfile(d.dumpfile);
  std::string why;
  EXPECT_TRUE(vtwaitfor(d.t, [&] { return (why = differences(d.t, model, hidden)).empty(); })) << why << vtdump(d.t);
}

struct keycase {
  std::string_view sent;
  std::vector<std::string> echoed;  // the key reads it gives, in order
};

// What the terminal sends for each key, and the PC key reads it must give.
const keycase keycases[] = {
    {"\x1b[A", {"0:72"}},        {"\x1b[B", {"0:80"}},        {"\x1b[C", {"0:77"}},
    {"\x1b[D", {"0:75"}},        {"\x1bOA", {"0:72"}},        {"\x1bOD", {"0:75"}},
    {"\x1b[H", {"0:71"}},        {"\x1b[F", {"0:79"}},        {"\x1b[1~", {"0:71"}},
    {"\x1b[4~", {"0:79"}},       {"\x1bOH", {"0:71"}},        {"\x1bOF", {"0:79"}},
    {"\x1b[5~", {"0:73"}},       {"\x1b[6~", {"0:81"}},       {"\x1b[2~", {"0:82"}},
    {"\x1b[3~", {"0:83"}},       {"\x1bOP", {"0:59"}},        {"\x1bOQ", {"0:60"}},
    {"\x1bOR", {"0:61"}},        {"\x1bOS", {"0:62"}},        {"\x1b[11~", {"0:59"}},
    {"\x1b[[A", {"0:59"}},       {"\x1b[[E", {"0:63"}},       {"\x1b[15~", {"0:63"}},
    {"\x1b[17~", {"0:64"}},      {"\x1b[18~", {"0:65"}},      {"\x1b[1;5D", {"0:115"}},
    {"\x1b[1;5C", {"0:116"}},    {"\x1b[1;5H", {"0:119"}},    {"\x1b[1;5F", {"0:117"}},
    {"\r", {"13"}},              {"\n", {"10"}},              {"\x1b[13;5u", {"10"}},
    {"\x1b[27;5;13~", {"10"}},   {"\x7f", {"8"}},             {"\x08", {"8"}},
    {"\x1b", {"27"}},            {"\t", {"9"}},               {"\x01\x13\x11", {"1", "19", "17"}},
    {"\x1c\x16\x0f\x19", {"28", "22", "15", "25"}},
    {"\xc3\xbc", {"129"}},       {"\xc3\xa9", {"130"}},       {"\xc3\x9f", {"225"}},
    {"\xe2\x82\xac" "a", {"97"}},   // the euro sign has no byte: dropped
    {"\xe6\x97\xa5" "b", {"98"}},   // nor a CJK character
    {"\x1b[99;9~" "c", {"99"}},     // an unknown sequence vanishes whole
    {"x\x1b[Ay", {"120", "0:72", "121"}},
};

TEST(Terminal, KeysArriveAsPcKeyReadsAndThePictureIsTheModel) {
  demo d;
  ASSERT_TRUE(d.start()) << d.t.error;
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);

  // While the program runs, the line settings are raw: every control key reaches it.
  const termios m = vtmode(d.t);
  EXPECT_EQ(m.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(m.c_iflag & (IXON | ICRNL | INLCR | IGNCR), 0u);
  EXPECT_TRUE(d.t.altscreen);

  int n = 0;
  for (const keycase& k : keycases) {
    vtsend(d.t, k.sent);
    n += static_cast<int>(k.echoed.size());
    // The echo of the last read on row 14, and the log in rows 15..19 with
    // the reads of this send, newest last.
    const std::string want = "keys: #" + std::to_string(n) + " " + k.echoed.back() + " ";
    const int first = 20 - static_cast<int>(k.echoed.size());
    const auto shown = [&] {
      if (!keyrow(d.t).starts_with(want)) return false;
      for (size_t i = 0; i < k.echoed.size(); i++)
        if (!vtrowtext(d.t, first + static_cast<int>(i)).starts_with(k.echoed[i] + " ")) return false;
      return true;
    };
    ASSERT_TRUE(vtwaitfor(d.t, shown)) << "after sending the bytes for " << k.echoed.back() << vtdump(d.t);
  }
  // Typed characters show as the terminal shows their code page 437 bytes.
  std::string typed;
  for (const keycase& k : keycases)
    for (const std::string& code : k.echoed)
      if (!code.starts_with("0:")) typed += static_cast<char>(std::stoi(code));
  EXPECT_TRUE(vtrowtext(d.t, 13).starts_with("  " + cp437toutf8(typed))) << vtdump(d.t);
  expectpictureismodel(d);

  vtsend(d.t, "\x03");
  ASSERT_TRUE(vtwaitexit(d.t)) << vtdump(d.t);
  EXPECT_EQ(vtexitcode(d.t), 255);
  std::string why;
  EXPECT_TRUE(vtmoderestored(d.t, &why)) << why;
  EXPECT_FALSE(d.t.altscreen);
  EXPECT_TRUE(d.t.cursorvisible);
}

TEST(Terminal, SplitSequencesWaitForTheirRest) {
  demo d;
  ASSERT_TRUE(d.start()) << d.t.error;
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
  // Byte by byte, as a slow line delivers them, but within the ESC wait.
  for (char c : std::string_view("\x1b[1;5C")) vtsend(d.t, std::string_view(&c, 1));
  ASSERT_TRUE(waitecho(d, 1, "0:116")) << vtdump(d.t);
  vtsend(d.t, "\xc3");
  vtsend(d.t, "\xbc");
  ASSERT_TRUE(waitecho(d, 2, "129")) << vtdump(d.t);
  // ESC and then a key a moment later are two keys.
  vtsend(d.t, "\x1b");
  ASSERT_TRUE(waitecho(d, 3, "27")) << vtdump(d.t);
  vtsend(d.t, "[A");
  ASSERT_TRUE(waitecho(d, 5, "65")) << vtdump(d.t);
}

TEST(Terminal, NormalEndGivesTheTerminalBack) {
  demo d;
  ASSERT_TRUE(d.start()) << d.t.error;
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
  vtsend(d.t, "q");
  ASSERT_TRUE(vtwaitexit(d.t)) << vtdump(d.t);
  EXPECT_EQ(vtexitcode(d.t), 0);
  std::string why;
  EXPECT_TRUE(vtmoderestored(d.t, &why)) << why;
  EXPECT_FALSE(d.t.altscreen);
  EXPECT_TRUE(vtwaittext(d.t, "bye")) << vtdump(d.t);
  EXPECT_FALSE(vtwaittext(d.t, "termdemo", 0)) << "the program's screen stayed" << vtdump(d.t);
}

TEST(Terminal, DrawsWhileWorkingAndCtrlCStopsItAtAScreenWrite) {
  demo d;
  ASSERT_TRUE(d.start()) << d.t.error;
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
  vtsend(d.t, "\x1b[19~");  // F8: progress lines until Ctrl-C, no key read
  std::string first;
  ASSERT_TRUE(vtwaitfor(d.t, [&] {
    first = vtrowtext(d.t, 24);
    return first.starts_with("working, block ");
  })) << vtdump(d.t);
  ASSERT_TRUE(vtwaitfor(d.t, [&] { return vtrowtext(d.t, 24) != first; })) << "no drawing while working" << vtdump(d.t);
  vtsend(d.t, "\x03");
  ASSERT_TRUE(vtwaitexit(d.t)) << vtdump(d.t);
  EXPECT_EQ(vtexitcode(d.t), 255);
  std::string why;
  EXPECT_TRUE(vtmoderestored(d.t, &why)) << why;
  EXPECT_FALSE(d.t.altscreen);
}

TEST(Terminal, ProgressLinesDoNotDrawEveryWrite) {
  demo d;
  ASSERT_TRUE(d.start()) << d.t.error;
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
  const size_t before = d.t.output.size();
  vtsend(d.t, "\x1b[20~");  // F9: 100000 progress lines, then "done"
  ASSERT_TRUE(vtwaitfor(
      d.t,
      [&] {
        return keyrow(d.t).starts_with("keys: #2 done ") && vtrowtext(d.t, 23).starts_with("working, block   100000");
      },
      30000))
      << vtdump(d.t);
  // Drawn at every write, 100000 lines would send several megabytes.
  EXPECT_LT(d.t.output.size() - before, 300000u);
  RecordProperty("progressbytes", std::to_string(d.t.output.size() - before));
  expectpictureismodel(d);
}

TEST(Terminal, AKeyRedrawsOnlyWhatChanged) {
  demo d;
  ASSERT_TRUE(d.start()) << d.t.error;
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
  ASSERT_TRUE(vtwaitfor(d.t, [&] { return vtcursorrow(d.t) == 14; })) << vtdump(d.t);
  const size_t whole = d.t.output.size();
  vtsend(d.t, "z");
  ASSERT_TRUE(vtwaitfor(d.t, [&] {
    return keyrow(d.t).starts_with("keys: #1 122 ") && vtrowtext(d.t, 19).starts_with("122 ") &&
           vtrowtext(d.t, 13).starts_with("  z ");
  })) << vtdump(d.t);
  // The first picture took thousands of bytes; three short changes take a few dozen.
  EXPECT_GT(whole, 5000u);
  EXPECT_LT(d.t.output.size() - whole, 300u) << vtdump(d.t);
  RecordProperty("keybytes", std::to_string(d.t.output.size() - whole));
}

bool rawmode(const vtsession& t) {
  const termios m = vtmode(t);
  return (m.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (m.c_iflag & (IXON | ICRNL)) == 0;
}

TEST(Terminal, AStopGivesTheTerminalBackAndContinuingTakesItAgain) {
  demo d;
  ASSERT_TRUE(d.start()) << d.t.error;
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);

  kill(d.t.pid, SIGTSTP);
  ASSERT_TRUE(vtwaitstopped(d.t)) << vtdump(d.t);
  EXPECT_TRUE(vtwaitfor(d.t, [&] { return !d.t.altscreen; })) << vtdump(d.t);
  std::string why;
  EXPECT_TRUE(vtmoderestored(d.t, &why)) << why;
  kill(d.t.pid, SIGCONT);
  ASSERT_TRUE(vtwaitfor(d.t, [&] { return d.t.altscreen && rawmode(d.t); })) << vtdump(d.t);
  expectpictureismodel(d);

  // SIGSTOP cannot be caught; a shell puts its own settings back meanwhile.
  kill(d.t.pid, SIGSTOP);
  ASSERT_TRUE(vtwaitstopped(d.t)) << vtdump(d.t);
  ASSERT_EQ(tcsetattr(d.t.slave, TCSANOW, &d.t.initialmode), 0);
  kill(d.t.pid, SIGCONT);
  ASSERT_TRUE(vtwaitfor(d.t, [&] { return rawmode(d.t); })) << vtdump(d.t);
  vtsend(d.t, "");  // Ctrl-Q, flow control again off
  ASSERT_TRUE(waitecho(d, 2, "17")) << vtdump(d.t);
  expectpictureismodel(d);

  vtsend(d.t, "\x03");
  ASSERT_TRUE(vtwaitexit(d.t)) << vtdump(d.t);
  EXPECT_EQ(vtexitcode(d.t), 255);
  EXPECT_TRUE(vtmoderestored(d.t, &why)) << why;
}

struct signalcase {
  const char* name;
  int sig;       // sent from outside; 0: the program aborts itself
};

TEST(Terminal, SignalsAndCrashesGiveTheTerminalBack) {
  const signalcase cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT},
                              {"SIGQUIT", SIGQUIT}, {"SIGXCPU", SIGXCPU}, {"SIGSEGV", SIGSEGV},
                              {"SIGBUS", SIGBUS},   {"abort", 0}};
  for (const signalcase& c : cases) {
    SCOPED_TRACE(c.name);
    demo d;
    ASSERT_TRUE(d.start()) << d.t.error;
    ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
    if (c.sig)
      kill(d.t.pid, c.sig);
    else
      vtsend(d.t, "!");
    ASSERT_TRUE(vtwaitexit(d.t)) << vtdump(d.t);
    const int expected = c.sig ? c.sig : SIGABRT;
    if (sanitized && (expected == SIGSEGV || expected == SIGBUS))
      EXPECT_NE(vtexitcode(d.t), 0) << vtdump(d.t);  // the sanitizer's report ends it
    else
      EXPECT_EQ(vtexitsignal(d.t), expected) << vtdump(d.t);
    std::string why;
    EXPECT_TRUE(vtmoderestored(d.t, &why)) << why;
    EXPECT_FALSE(d.t.altscreen) << vtdump(d.t);
  }
}

TEST(Terminal, RefusesWithoutATerminal) {
  struct refusal {
    std::string shell;  // how the demo is started
    std::vector<std::string> env;
    std::string message;
  };
  const std::string demo = TERMDEMO;
  const refusal cases[] = {
      {"exec " + demo + " model </dev/null", {}, "termdemo: standard input is not a terminal"},
      {"exec " + demo + " model >/dev/null", {}, "termdemo: standard output is not a terminal"},
      {"exec " + demo + " model", {"TERM=no-such-terminal"}, "\"no-such-terminal\" (TERM) is unknown"},
      {"exec " + demo + " model", {"TERM=dumb"}, "\"dumb\" (TERM) is unknown or cannot show a screen"},
      {"exec " + demo + " model", {"TERM="}, "termdemo: the terminal type is not set (TERM)"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.shell);
    vtsession t;
    ASSERT_TRUE(vtstart(t, {"/bin/sh", "-c", c.shell}, "/tmp", c.env)) << t.error;
    ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
    EXPECT_EQ(vtexitcode(t), 2);
    EXPECT_TRUE(vtwaittext(t, c.message)) << vtdump(t);
    std::string why;
    EXPECT_TRUE(vtmoderestored(t, &why)) << why;
  }
}

TEST(Terminal, TooSmallATerminalGetsAMessageUntilItGrows) {
  demo d;
  ASSERT_TRUE(d.start(70, 20)) << d.t.error;
  ASSERT_TRUE(vtwaittext(d.t, "The terminal is too small: 70 columns, 20 rows.")) << vtdump(d.t);
  EXPECT_TRUE(vtwaittext(d.t, "needs at least 80 columns and 24 rows")) << vtdump(d.t);
  EXPECT_TRUE(vtwaittext(d.t, "Typing waits until then: keys pressed now are ignored.")) << vtdump(d.t);
  vtsend(d.t, "a");  // dropped: nobody could see what it did
  vtresize(d.t, 80, 25);
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
  vtsend(d.t, "b");
  ASSERT_TRUE(waitecho(d, 1, "98")) << vtdump(d.t);
  expectpictureismodel(d);

  vtresize(d.t, 79, 25);
  ASSERT_TRUE(vtwaittext(d.t, "The terminal is too small: 79 columns, 25 rows.")) << vtdump(d.t);
  vtresize(d.t, 100, 30);
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
  expectpictureismodel(d);
  EXPECT_FALSE(vtwaittext(d.t, "too small", 0)) << vtdump(d.t);

  vtsend(d.t, "\x03");
  ASSERT_TRUE(vtwaitexit(d.t)) << vtdump(d.t);
  EXPECT_EQ(vtexitcode(d.t), 255);
}

// The message breaks its lines between words, however narrow the terminal:
// the rows joined by blanks give the sentences back.
TEST(Terminal, TooSmallMessageBreaksBetweenWords) {
  for (const auto& [cols, rows] : {std::pair{40, 10}, std::pair{23, 20}, std::pair{79, 30}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    demo d;
    ASSERT_TRUE(d.start(cols, rows)) << d.t.error;
    const std::string whole = "The terminal is too small: " + std::to_string(cols) + " columns, " +
                              std::to_string(rows) +
                              " rows. This program needs at least 80 columns and 24 rows. Please enlarge the window; "
                              "the screen comes back then. Typing waits until then: keys pressed now are ignored.";
    std::string joined;
    ASSERT_TRUE(vtwaitfor(d.t, [&] {
      joined.clear();
      for (int r = 1; r <= rows; r++) {
        std::string row = vtrowtext(d.t, r);
        row.erase(row.find_last_not_of(' ') + 1);
        if (row.empty()) continue;
        joined += (joined.empty() ? "" : " ") + row;
      }
      return joined == whole;
    })) << joined << vtdump(d.t);
  }
}

// Exactly 24 rows: the terminal shows rows 2..25 of the screen; one row
// fewer is too small; 25 rows show it all again.
TEST(Terminal, TwentyFourRowsShowAllButTheTopRow) {
  demo d;
  ASSERT_TRUE(d.start(80, 24)) << d.t.error;
  ASSERT_TRUE(vtwaitfor(d.t, [&] { return vtrowtext(d.t, 13).starts_with("keys:"); })) << vtdump(d.t);
  EXPECT_FALSE(vtwaittext(d.t, "termdemo: every character", 0)) << "row 1 shows" << vtdump(d.t);
  vtsend(d.t, "b");
  ASSERT_TRUE(vtwaitfor(d.t, [&] { return vtrowtext(d.t, 13).starts_with("keys: #1 98 "); })) << vtdump(d.t);
  expectpictureismodel(d, 1);
  vtresize(d.t, 80, 23);
  ASSERT_TRUE(vtwaittext(d.t, "The terminal is too small: 80 columns, 23 rows.")) << vtdump(d.t);
  vtresize(d.t, 80, 24);
  ASSERT_TRUE(vtwaitfor(d.t, [&] { return vtrowtext(d.t, 13).starts_with("keys:"); })) << vtdump(d.t);
  expectpictureismodel(d, 1);
  vtresize(d.t, 90, 25);
  ASSERT_TRUE(vtwaittext(d.t, "termdemo: every character")) << vtdump(d.t);
  expectpictureismodel(d);
}

// Output of another program spoils the picture; Ctrl-L draws all of it
// again as the model holds it (attributes and character set included),
// and reaches the program as the key 12.
TEST(Terminal, CtrlLRepaintsOverStrayOutput) {
  for (const int rows : {25, 24}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    demo d;
    ASSERT_TRUE(d.start(80, rows)) << d.t.error;
    const int keys = rows == 25 ? 14 : 13;
    ASSERT_TRUE(vtwaitfor(d.t, [&] { return vtrowtext(d.t, keys).starts_with("keys:"); })) << vtdump(d.t);
    vtstray(d.t, "\x1b[5;1H\x1b[1;5;7mBroadcast message from root\r\n\x1b[25;1H\n\n\n\x1b[2J\x1b[10;10Hjunk");
    vtsend(d.t, "\x0c");
    ASSERT_TRUE(vtwaitfor(d.t, [&] { return vtrowtext(d.t, keys).starts_with("keys: #1 12 "); })) << vtdump(d.t);
    expectpictureismodel(d, 25 - rows);
  }
}

}  // namespace
