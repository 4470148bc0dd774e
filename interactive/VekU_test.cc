// VekU end to end: the real program on an 80 x 25 pseudo-terminal, its
// screen read back through a terminal emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <signal.h>
#include <tuple>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/layout.h"
#include "testing/filebytes.h"
#include "testing/tempdir.h"
#include "testing/testrun.h"
#include "testing/vtermharness.h"

namespace {

using vektest::get;
using vektest::put;

// Whether a row of the screen holds the text.
bool onscreen(const vtsession& t, std::string_view text) { return vtscreentext(t).find(text) != std::string::npos; }

struct VekU : ::testing::Test {
  vektest::tempdir tmp{"veku"};
  const std::string dir = tmp.path;
  vtsession t;

  // Rows of the screen above the terminal's top: 1 on a terminal of 24 rows.
  int hidden = 0;

  void TearDown() override { vtclose(t); }

  // A case of a table whose every case runs a session of its own, from an
  // empty working directory.
  struct sessioncase {
    const char* name;
    std::function<void()> run;
  };
  void runsessions(const std::vector<sessioncase>& cases) {
    for (const sessioncase& c : cases) {
      SCOPED_TRACE(c.name);
      c.run();
      vtclose(t);
      std::filesystem::remove_all(dir);
      std::filesystem::create_directory(dir);
    }
  }

  // Rows count as on the screen, whatever the terminal's height.
  bool rowstarts(int row, std::string_view text) { return vtrowtext(t, row - hidden).starts_with(text); }
  // Waits until the row begins with the text.
  bool waitrow(int row, std::string_view text) {
    return vtwaitfor(t, [&] { return rowstarts(row, text); });
  }

  void start(const std::vector<std::string>& env = {}, const std::vector<std::string>& argv = {VEKU_PATH},
             int rows = 25) {
    hidden = 25 - rows;
    ASSERT_TRUE(vtstart(t, argv, dir, env, 80, rows)) << t.error;
    // The key field is drawn to its last cell and the cursor waits at its start.
    ASSERT_TRUE(vtwaitfor(t, [&] {
      return rowstarts(24, "Or a key file name (F1 for help, F2 to Exit)") && vtcellat(t, 72, 25 - hidden).ch != U' ' &&
             vtcursorcol(t) == 1 && vtcursorrow(t) == 25 - hidden;
    })) << vtdump(t);
  }

  // Takes the key in the field (after the keys given) and confirms it.
  void givekey(std::string_view keys) {
    ASSERT_TRUE(waitrow(24, "Or a key file name")) << vtdump(t);
    vtsend(t, keys);
    ASSERT_TRUE(waitrow(25, "Is this key what you want? (Y/N): ")) << vtdump(t);
    vtsend(t, "y");
    ASSERT_TRUE(waitrow(25, "Encipher, Decipher or Init File VEK.CON? (E/D/I): ")) << vtdump(t);
  }

  // Takes the key, initialises VEK.CON from it and leaves the pause.
  void initialise(std::string_view keys) {
    ASSERT_NO_FATAL_FAILURE(givekey(keys));
    vtsend(t, "i");
    ASSERT_TRUE(waitrow(24, "File VEK.CON initialized successfully")) << vtdump(t);
    vtsend(t, " ");
  }

  // Chooses the mode and names the files; the conversion starts.
  void choosefiles(char mode, const std::string& in, const std::string& out) {
    vtsend(t, std::string(1, mode));
    ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Input file:")) << vtdump(t);
    vtsend(t, "\x19" + in + "\r");
    ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Output file:")) << vtdump(t);
    vtsend(t, "\x19" + out + "\r");
  }

  void convertfile(char mode, const std::string& in, const std::string& out) {
    ASSERT_NO_FATAL_FAILURE(choosefiles(mode, in, out));
    ASSERT_TRUE(waitrow(24, "File converted successfully, hit any key to continue ...")) << vtdump(t);
    vtsend(t, " ");
  }

  // Chooses mode E and names the files; with replace, answers yes to the
  // question about the existing output.  The conversion starts on the
  // last key sent.
  void beginencipher(const std::string& in, const std::string& out, bool replace) {
    vtsend(t, "e");
    ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Input file:")) << vtdump(t);
    vtsend(t, "\x19" + in + "\r");
    ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Output file:")) << vtdump(t);
    vtsend(t, "\x19" + out + "\r");
    if (!replace) return;
    ASSERT_TRUE(vtwaitfor(t, [&] { return vtrowtext(t, 25 - hidden).find("already exists, erase it") != std::string::npos; }))
        << vtdump(t);
    vtsend(t, "y");
  }

  // The files of the working directory whose names contain part.
  std::vector<std::string> named(const std::string& part) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (n.find(part) != std::string::npos) names.push_back(n);
    }
    return names;
  }

  void quit() {
    ASSERT_TRUE(waitrow(24, "Or a key file name")) << vtdump(t);
    vtsend(t, vtkey::f2);
    ASSERT_TRUE(waitrow(25, "Do you wish to Quit the program ? (Y/N): ")) << vtdump(t);
    vtsend(t, "Y");
    ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
    EXPECT_EQ(vtexitcode(t), 0);
    std::string why;
    EXPECT_TRUE(vtmoderestored(t, &why)) << why;
  }
};

TEST_F(VekU, EnciphersDeciphersAndQuits) {
  std::string plain(50000, '\0');
  for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<char>(i * 31 + i / 7);
  put(dir + "/PLAIN", plain);
  start();

  // The start-up screen, yellow on blue.
  EXPECT_TRUE(vtwaittext(t, "Version 6.00, 1992-11-15, 1400 hours")) << vtdump(t);
  ASSERT_TRUE(vtwaittext(t, "Select characters for your key from the following list of 64 characters:")) << vtdump(t);
  for (int row : {1, 12, 25}) {
    const vtcell c = vtcellat(t, 40, row);
    EXPECT_TRUE(c.fg == 11 || (c.fg == 3 && c.bold)) << "yellow text on row " << row << "\n" << vtdump(t);
    EXPECT_EQ(c.bg, 4) << "blue background on row " << row << "\n" << vtdump(t);
  }

  givekey("\x19" "e2e key\r");
  vtsend(t, "i");
  ASSERT_TRUE(waitrow(24, "File VEK.CON initialized successfully, hit any key to continue ...")) << vtdump(t);
  // Mode I starts a chain of its own, never the key's first block, which
  // anyone could compute from a guessed key.
  const std::string started = get(dir + "/VEK.CON");
  const testrun::bytes keysown = testrun::firstcon("e2e key");
  EXPECT_EQ(started.size(), 18u);
  EXPECT_NE(started, std::string(keysown.begin(), keysown.end()));
  vtsend(t, vtkey::f3);  // a function key at the pause is one key press
  ASSERT_NO_FATAL_FAILURE(givekey("\r"));
  ASSERT_NO_FATAL_FAILURE(convertfile('e', "PLAIN", "CIPHER"));
  ASSERT_NO_FATAL_FAILURE(givekey("\r"));
  ASSERT_NO_FATAL_FAILURE(convertfile('d', "CIPHER", "BACK"));
  ASSERT_NO_FATAL_FAILURE(quit());

  EXPECT_EQ(get(dir + "/CIPHER").size(), plain.size() + 18);
  EXPECT_EQ(get(dir + "/BACK"), plain);
  EXPECT_EQ(get(dir + "/VEK.CON").size(), 18u);
  EXPECT_NE(get(dir + "/VEK.CON"), get(dir + "/CIPHER").substr(0, 18)) << "VEK.CON moved on";
  EXPECT_EQ(get(dir + "/CIPHER").substr(0, 18), started) << "the encipherment starts from the block mode I wrote";
}

// A terminal of 24 rows shows rows 2..25: the whole dialogue but the key
// echo, the help window and the history window included.
TEST_F(VekU, EnciphersAndDecipheresOnTwentyFourRows) {
  std::string plain(30000, '\0');
  for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<char>(i * 13 + i / 5);
  put(dir + "/PLAIN", plain);
  start({}, {VEKU_PATH}, 24);
  EXPECT_TRUE(vtwaittext(t, "Version 6.00, 1992-11-15, 1400 hours")) << vtdump(t);
  vtsend(t, vtkey::f1);
  ASSERT_TRUE(vtwaitfor(t, [&] {
    return vtcellat(t, 15, 7 - hidden).ch == U'\u2554' && onscreen(t, "F1  => This help menu") &&
           onscreen(t, "ESC => Exit Help (* active on Command: line)") && vtcellat(t, 65, 14 - hidden).ch == U'\u255d';
  })) << vtdump(t);
  vtsend(t, vtkey::esc);
  ASSERT_NO_FATAL_FAILURE(initialise("\x19" "short rows\r"));
  ASSERT_NO_FATAL_FAILURE(givekey("\r"));
  ASSERT_NO_FATAL_FAILURE(convertfile('e', "PLAIN", "CIPHER"));
  ASSERT_TRUE(waitrow(24, "Or a key file name")) << vtdump(t);
  // The history window from row 2, the oldest entry first.
  vtsend(t, vtkey::up);
  ASSERT_TRUE(vtwaitfor(t, [&] {
    return vtcellat(t, 15, 3 - hidden).ch == U's' && vtcellat(t, 15, 4 - hidden).ch == U'P' &&
           vtcellat(t, 15, 5 - hidden).ch == U'C';
  })) << vtdump(t);
  vtsend(t, vtkey::esc);
  ASSERT_NO_FATAL_FAILURE(givekey("\x19" "short rows\r"));
  ASSERT_NO_FATAL_FAILURE(convertfile('d', "CIPHER", "BACK"));
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_EQ(get(dir + "/CIPHER").size(), plain.size() + 18);
  EXPECT_EQ(get(dir + "/BACK"), plain);
}

// Output of another program over the dialogue, then Ctrl-L: every cell as
// it was, at every prompt and in the help and history windows; at a
// prompt the key echo shows 12, and the prompt still waits.
TEST_F(VekU, CtrlLRepaintsOverStrayOutput) {
  const auto cursorat = [&](int col, int row) { return vtcursorcol(t) == col && vtcursorrow(t) == row - hidden; };
  const struct {
    const char* name;
    int rows;
    std::function<void()> reach;
    std::function<bool()> settled;  // the picture to restore is complete
    bool echoed;                    // the place reads keys with their echo on row 1
    std::function<void()> stillwaits = [] {};  // where the echo does not show that the key was read
  } places[] = {
      {"key prompt", 25, [] {}, [&] { return cursorat(1, 25); }, true},
      {"key prompt on 24 rows", 24, [] {}, [&] { return cursorat(1, 25); }, true},
      {"help window", 25, [&] { vtsend(t, vtkey::f1); },
       [&] { return onscreen(t, "ESC => Exit Help (* active on Command: line)") && cursorat(65, 14); }, false},
      {"edit keys screen", 25, [&] { vtsend(t, vtkey::f5); },
       [&] { return vtrowtext(t, vtcursorrow(t)).find(">>>> PRESS ESC TO EXIT HELP <<<<") != std::string::npos; },
       false},
      {"history window", 25,
       [&] {
         ASSERT_NO_FATAL_FAILURE(initialise("\x19" "kept key\r"));
         ASSERT_TRUE(waitrow(24, "Or a key file name")) << vtdump(t);
         vtsend(t, vtkey::up);
       },
       // The cursor ends on the window's bottom-right corner.
       [&] { return vtcellat(t, 15, 3).ch == U'k' && vtcursorrow(t) == 4 && vtcellat(t, vtcursorcol(t), 4).ch == U'\u2518'; },
       false},
      {"yes or no question", 25, [&] { vtsend(t, "\x19" "stray key\r"); },
       [&] { return rowstarts(25, "Is this key what you want? (Y/N): Y") && cursorat(35, 25); }, true},
      {"pause", 25,
       [&] {
         ASSERT_NO_FATAL_FAILURE(givekey("\r"));
         vtsend(t, "i");
       },
       [&] { return rowstarts(24, "File VEK.CON initialized successfully, hit any key to continue ...") &&
                    cursorat(1, 25); },
       false,
       // F1 ends the pause; at the key prompt it would open the help window.
       [&] {
         vtsend(t, vtkey::f1);
         ASSERT_TRUE(waitrow(24, "Or a key file name")) << vtdump(t);
         vtsend(t, "\x0c");
         ASSERT_TRUE(vtwaitfor(t, [&] { return vtrowtext(t, 1).ends_with(" 12   "); })) << vtdump(t);
         EXPECT_FALSE(onscreen(t, "F1  => This help menu")) << vtdump(t);
       }},
      {"file name prompt", 25,
       [&] {
         ASSERT_NO_FATAL_FAILURE(givekey("\r"));
         vtsend(t, "e");
       },
       [&] { return rowstarts(25, "Default Drive = A:  Enter name of Input file:  B:___") && cursorat(48, 25); }, true},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.name);
    start({}, {VEKU_PATH}, p.rows);
    ASSERT_NO_FATAL_FAILURE(p.reach());
    ASSERT_TRUE(vtwaitfor(t, p.settled)) << vtdump(t);
    const int from = p.echoed ? 2 : 1;
    std::vector<std::string> before;
    for (int r = from; r <= 25; r++) before.push_back(r > hidden ? vtrowtext(t, r - hidden) : "");
    const int col = vtcursorcol(t), row = vtcursorrow(t);
    const auto restored = [&] {
      for (int r = std::max(from, 1 + hidden); r <= 25; r++)
        if (vtrowtext(t, r - hidden) != before[r - from]) return false;
      return vtcursorcol(t) == col && vtcursorrow(t) == row &&
             (!p.echoed || hidden > 0 || vtrowtext(t, 1).ends_with(" 12   "));
    };
    vtstray(t, "\x07\r\n\x1b[1;7mBroadcast message from root@host\x1b[m\r\n\r\n\x1b[25;1H\n\n\x1b[8;20Hjunk");
    ASSERT_FALSE(restored()) << vtdump(t);
    vtsend(t, "\x0c");
    ASSERT_TRUE(vtwaitfor(t, restored)) << vtdump(t);
    ASSERT_NO_FATAL_FAILURE(p.stillwaits());
    vtclose(t);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
  }
}

TEST_F(VekU, HelpAndHistoryInTheKeyField) {
  start();
  // F1 shows the help window over the prompt; ESC gives the screen back,
  // every row as it was (row 1 shows the code of the key last read).
  std::vector<std::string> before;
  for (int r = 2; r <= 25; r++) before.push_back(vtrowtext(t, r));
  const auto restored = [&] {
    for (int r = 2; r <= 25; r++)
      if (vtrowtext(t, r) != before[r - 2]) return false;
    return true;
  };
  vtsend(t, vtkey::f1);
  ASSERT_TRUE(vtwaittext(t, "F1  => This help menu")) << vtdump(t);
  EXPECT_TRUE(vtwaittext(t, "ESC => Exit Help (* active on Command: line)")) << vtdump(t);
  EXPECT_FALSE(restored());
  vtsend(t, vtkey::esc);
  ASSERT_TRUE(vtwaitfor(t, [&] { return restored() && vtcursorcol(t) == 1 && vtcursorrow(t) == 25; })) << vtdump(t);

  // A key entered once comes back from the history window.
  givekey("\x19" "hist key\r");
  vtsend(t, "i");
  ASSERT_TRUE(waitrow(24, "File VEK.CON initialized successfully")) << vtdump(t);
  vtsend(t, " ");
  ASSERT_TRUE(waitrow(24, "Or a key file name")) << vtdump(t);
  vtsend(t, "\x19");
  vtsend(t, vtkey::up);
  ASSERT_TRUE(vtwaitfor(t, [&] {
    for (int r = 1; r < 24; r++)
      if (vtrowtext(t, r).find("hist key") != std::string::npos && vtrowtext(t, r).find("Input key") == std::string::npos)
        return true;
    return false;
  })) << vtdump(t);
  vtsend(t, "\r");
  ASSERT_TRUE(waitrow(25, "hist key")) << vtdump(t);
  vtsend(t, "\r");
  ASSERT_TRUE(waitrow(25, "Is this key what you want? (Y/N): ")) << vtdump(t);
  EXPECT_TRUE(rowstarts(22, "HIST/KEY = Input key in standard form")) << vtdump(t);
  vtsend(t, "y");
  ASSERT_TRUE(waitrow(25, "Encipher, Decipher or Init File VEK.CON? (E/D/I): ")) << vtdump(t);
  vtsend(t, vtkey::f2);
  ASSERT_TRUE(waitrow(25, "Do you wish to Quit the program ? (Y/N): ")) << vtdump(t);
  vtsend(t, "y");
  ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
  EXPECT_EQ(vtexitcode(t), 0);
  EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
}

TEST_F(VekU, ExitStatusIsZeroAfterFailedConversions) {
  put(dir + "/IN", "data");
  start();
  givekey("\r");
  vtsend(t, "e");
  ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Input file:")) << vtdump(t);
  vtsend(t, "\x19" "IN\r");
  ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Output file:")) << vtdump(t);
  vtsend(t, "\x19" "OUT\r");
  ASSERT_TRUE(waitrow(24, "File conversion Aborted, hit any key to continue ...")) << vtdump(t);
  EXPECT_TRUE(rowstarts(23, "File VEK.CON not found")) << vtdump(t);
  vtsend(t, vtkey::up);  // a cursor key at the pause is one key press
  ASSERT_NO_FATAL_FAILURE(quit());
}

// VEK.CON and the key file, by any name that leads to them, are refused
// as the output of an encipherment and of a decipherment before anything
// is written: a message, the output prompt again, VEK.CON and the key
// file byte for byte as they were; another output then converts.
TEST_F(VekU, RefusesVekConAndTheKeyFileAsOutput) {
  const std::string con(18, 'v'), keyfile = "file key\r\n";
  put(dir + "/VEK.CON", con);
  put(dir + "/KEYFILE", keyfile);
  put(dir + "/DATA", std::string(100, 'd'));
  ASSERT_EQ(mkdir((dir + "/SUB").c_str(), 0755), 0);
  ASSERT_EQ(symlink("VEK.CON", (dir + "/CONLINK").c_str()), 0);
  ASSERT_EQ(link((dir + "/VEK.CON").c_str(), (dir + "/CONHARD").c_str()), 0);
  ASSERT_EQ(link((dir + "/KEYFILE").c_str(), (dir + "/SUB/KEYHARD").c_str()), 0);
  const std::string isvekcon = " is VEK.CON, choose another output file";
  const std::string iskeyfile = " is the key file, choose another output file";
  const struct {
    const char* typed;
    std::string message;
  } outputs[] = {
      {"VEK.CON", "File \"A:VEK.CON\"" + isvekcon},
      {"A:SUB\\..\\VEK.CON", "File \"A:SUB\\..\\VEK.CON\"" + isvekcon},
      {"CONLINK", "File \"A:CONLINK\"" + isvekcon},
      {"CONHARD", "File \"A:CONHARD\"" + isvekcon},
      {"./KEYFILE", "File \"A:./KEYFILE\"" + iskeyfile},
      {"SUB\\KEYHARD", "File \"A:SUB\\KEYHARD\"" + iskeyfile},
  };
  const std::string outprompt = "Default Drive = A:  Enter name of Output file:";
  for (const char mode : {'e', 'd'}) {
    SCOPED_TRACE(mode);
    start();
    ASSERT_NO_FATAL_FAILURE(givekey("\x19" "KEYFILE\r"));
    EXPECT_TRUE(onscreen(t, "FILE/KEY = Input key in standard form")) << vtdump(t);
    vtsend(t, std::string(1, mode));
    ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Input file:")) << vtdump(t);
    vtsend(t, "\x19" "DATA\r");
    ASSERT_TRUE(waitrow(25, outprompt)) << vtdump(t);
    for (const auto& o : outputs) {
      SCOPED_TRACE(o.typed);
      vtsend(t, "\x19" + std::string(o.typed) + "\r");
      ASSERT_TRUE(vtwaitfor(t, [&] { return vtrowtext(t, 25).find("already exists, erase it") != std::string::npos; }))
          << vtdump(t);
      vtsend(t, "y");
      ASSERT_TRUE(vtwaitfor(t, [&] { return onscreen(t, o.message) && rowstarts(25, outprompt); })) << vtdump(t);
      EXPECT_EQ(get(dir + "/VEK.CON"), con);
      EXPECT_EQ(get(dir + "/KEYFILE"), keyfile);
    }
    EXPECT_EQ(named(".$$$").size(), 0u);
    const std::string out = std::string("OUT") + mode;
    vtsend(t, "\x19" + out + "\r");
    ASSERT_TRUE(waitrow(24, "File converted successfully, hit any key to continue ...")) << vtdump(t);
    EXPECT_EQ(get(dir + "/" + out).size(), mode == 'e' ? 118u : 82u);
    vtsend(t, " ");
    ASSERT_NO_FATAL_FAILURE(quit());
    vtclose(t);
    put(dir + "/VEK.CON", con);
  }
}

// A name for a file that is there and may not be read, in the current
// directory where the test's user can be denied one, else a file of the
// kernel's that even root may not read; empty when there is none.
std::string unreadablefile(const std::string& dir) {
  const std::string own = dir + "/prot.dat";
  vektest::put(own, "protected");
  chmod(own.c_str(), 0);
  const int fd = open(own.c_str(), O_RDONLY);
  if (fd < 0) return "prot.dat";
  close(fd);
  const std::string kernel = "/proc/sys/vm/drop_caches";
  const int kfd = open(kernel.c_str(), O_RDONLY);
  if (kfd < 0 && errno == EACCES) return kernel;
  if (kfd >= 0) close(kfd);
  return "";
}

// What the dialogue does with the files it is given: outputs as private
// as their input, new or replacing one (the umask applied as it is to any
// file made); any existing file replaced, whatever points its path holds;
// blanks at the end of a name dropped; inputs and key files that cannot
// be read answered with a message and the prompt again.  Each case runs a
// fresh VekU.
TEST_F(VekU, FilesAsTheUserNamesThem) {
  const std::string plain(3000, 'p');
  const auto mode = [&](const std::string& name) {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  const std::string inprompt = "Default Drive = A:  Enter name of Input file:";
  const std::vector<sessioncase> cases = {
      {"permissions",
       [&] {
         put(dir + "/PLAIN", plain);
         chmod((dir + "/PLAIN").c_str(), 0600);
         put(dir + "/OPEN", plain);
         chmod((dir + "/OPEN").c_str(), 0666);
         put(dir + "/OLD", "old");
         chmod((dir + "/OLD").c_str(), 0644);
         start({}, {"/bin/sh", "-c", "umask 022 && exec \"$0\"", VEKU_PATH});
         ASSERT_NO_FATAL_FAILURE(initialise("\x19" "mode key\r"));
         ASSERT_NO_FATAL_FAILURE(givekey("\r"));
         ASSERT_NO_FATAL_FAILURE(convertfile('e', "PLAIN", "NEW"));
         ASSERT_NO_FATAL_FAILURE(givekey("\r"));
         ASSERT_NO_FATAL_FAILURE(beginencipher("PLAIN", "OLD", true));
         ASSERT_TRUE(waitrow(24, "File converted successfully, hit any key to continue ...")) << vtdump(t);
         vtsend(t, " ");
         ASSERT_NO_FATAL_FAILURE(givekey("\r"));
         ASSERT_NO_FATAL_FAILURE(convertfile('d', "NEW", "BACK"));
         ASSERT_NO_FATAL_FAILURE(givekey("\r"));
         ASSERT_NO_FATAL_FAILURE(convertfile('e', "OPEN", "WIDE"));
         ASSERT_NO_FATAL_FAILURE(quit());
         EXPECT_EQ(mode("NEW"), 0600u);
         EXPECT_EQ(mode("OLD"), 0600u);
         EXPECT_EQ(get(dir + "/OLD").size(), plain.size() + 18);
         EXPECT_EQ(mode("BACK"), 0600u);
         EXPECT_EQ(get(dir + "/BACK"), plain);
         EXPECT_EQ(mode("WIDE"), 0644u);
       }},
      {"replaced through paths with points",
       [&] {
         ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
         put(dir + "/sub/PLAIN", plain);
         put(dir + "/old.txt", "old");
         put(dir + "/sub/here.txt", "here");
         start({}, {"/bin/sh", "-c", "cd sub && exec \"$0\"", VEKU_PATH});
         ASSERT_NO_FATAL_FAILURE(initialise("\x19" "dot key\r"));
         for (const char* out : {"../old.txt", "./here.txt", "..\\sub\\.\\here.txt"}) {
           SCOPED_TRACE(out);
           ASSERT_NO_FATAL_FAILURE(givekey("\r"));
           ASSERT_NO_FATAL_FAILURE(beginencipher("PLAIN", out, true));
           ASSERT_TRUE(waitrow(24, "File converted successfully, hit any key to continue ...")) << vtdump(t);
           vtsend(t, " ");
         }
         ASSERT_NO_FATAL_FAILURE(quit());
         EXPECT_EQ(get(dir + "/old.txt").size(), plain.size() + 18);
         EXPECT_EQ(get(dir + "/sub/here.txt").size(), plain.size() + 18);
         std::vector<std::string> left;
         for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) left.push_back(e.path().filename());
         std::sort(left.begin(), left.end());
         EXPECT_EQ(left, std::vector<std::string>({"PLAIN", "VEK.CON", "here.txt", "old.txt", "sub"}));
       }},
      {"blanks at the end of a name",
       [&] {
         put(dir + "/PLAIN", plain);
         start();
         ASSERT_NO_FATAL_FAILURE(initialise("\x19" "blank key\r"));
         ASSERT_NO_FATAL_FAILURE(givekey("\r"));
         ASSERT_NO_FATAL_FAILURE(convertfile('e', "PLAIN  ", "trail.txt "));
         ASSERT_NO_FATAL_FAILURE(quit());
         EXPECT_EQ(get(dir + "/trail.txt").size(), plain.size() + 18);
         EXPECT_EQ(named(" ").size(), 0u);
       }},
      {"files that cannot be read",
       [&] {
         const std::string denied = unreadablefile(dir);
         if (denied.empty()) GTEST_SKIP() << "no file here that may not be read";
         ASSERT_EQ(mkfifo((dir + "/KEYPIPE").c_str(), 0600), 0);
         start();
         // Key files that are there and give no line: refused, and offered again.
         for (const auto& [name, message] : {std::pair<std::string, std::string>{denied, "Unable to read key file"},
                                            {"KEYPIPE", "Key file is not a regular file"}}) {
           SCOPED_TRACE(name);
           vtsend(t, "\x19" + name + "\r");
           ASSERT_TRUE(vtwaitfor(t, [&] {
             return vtrowtext(t, 19) == name + std::string(80 - name.size(), ' ') && rowstarts(21, message) &&
                    rowstarts(25, name + "___");
           })) << vtdump(t);
           EXPECT_FALSE(onscreen(t, "Input key in standard form")) << vtdump(t);
         }
         ASSERT_NO_FATAL_FAILURE(givekey("\x19" "read key\r"));
         vtsend(t, "e");
         ASSERT_TRUE(waitrow(25, inprompt)) << vtdump(t);
         vtsend(t, "\x19" + denied + "\r");
         const std::string said = "File \"A:" + denied + "\" cannot be read";
         ASSERT_TRUE(vtwaitfor(t, [&] { return rowstarts(23, said) && rowstarts(25, inprompt + "  A:" + denied); }))
             << vtdump(t);
         vtsend(t, vtkey::f2);
         ASSERT_TRUE(waitrow(25, "Do you wish to Quit the program ? (Y/N): ")) << vtdump(t);
         vtsend(t, "Y");
         ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
         EXPECT_EQ(vtexitcode(t), 0);
       }},
  };
  runsessions(cases);
}

// Ctrl-Break in the middle of an encipherment ends VekU at once; the
// partial output stays, so its block must already be spent.
TEST_F(VekU, BreakDuringEncipherment) {
  {
    std::ofstream(dir + "/BIG").put('\0');
  }
  std::filesystem::resize_file(dir + "/BIG", uintmax_t{2} << 30);
  start();
  ASSERT_NO_FATAL_FAILURE(initialise("\x19" "break key\r"));
  const std::string first = get(dir + "/VEK.CON");
  givekey("\r");
  ASSERT_NO_FATAL_FAILURE(choosefiles('e', "BIG", "CIPHER"));
  ASSERT_TRUE(vtwaittext(t, " Bytes Processed")) << vtdump(t);
  vtsend(t, vtkey::ctrlc);
  ASSERT_TRUE(vtwaitexit(t, 20000)) << vtdump(t);
  EXPECT_EQ(vtexitcode(t), 255);
  EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
  const std::string partial = get(dir + "/CIPHER");
  ASSERT_GT(partial.size(), 18u);
  EXPECT_LT(partial.size(), (size_t{2} << 30) + 18) << "the break came before the end";
  EXPECT_EQ(partial.substr(0, 18), first);
  const std::string con = get(dir + "/VEK.CON");
  EXPECT_EQ(con.size(), 18u);
  EXPECT_NE(con, first) << "the block of the partial output is spent";
}

// Failures of the system (testing/faults.cc): a random source that fails
// stops mode I before anything is written, and a failed flush of the
// directory fails the claim before a byte of output; each with VekU's
// line for a VEK.CON that cannot be written.
TEST_F(VekU, SystemFaultsStopTheOperation) {
  const std::string con(18, 'k');
  struct faultcase {
    const char* what;
    std::string faults;
    char mode;
    std::string closing;
  } cases[] = {
      {"random source fails in mode I", "getrandom:38", 'i', "File VEK.CON initialization Aborted"},
      {"directory flush fails at the claim", "dirsync:5", 'e', "File VEK.CON update AbortedFile conversion Aborted"},
  };
  for (const faultcase& c : cases) {
    SCOPED_TRACE(c.what);
    put(dir + "/VEK.CON", con);
    put(dir + "/PLAIN", "plain text");
    std::filesystem::remove(dir + "/OUT");
    start(testrun::faultenv(VEKFAULTS_PATH, c.faults));
    ASSERT_NO_FATAL_FAILURE(givekey("\x19" "fault key\r"));
    if (c.mode == 'i')
      vtsend(t, "i");
    else
      ASSERT_NO_FATAL_FAILURE(choosefiles('e', "PLAIN", "OUT"));
    ASSERT_TRUE(waitrow(24, c.closing)) << vtdump(t);
    EXPECT_TRUE(rowstarts(23, "Unable to write file VEK.CON")) << vtdump(t);
    vtsend(t, " ");
    ASSERT_NO_FATAL_FAILURE(quit());
    vtclose(t);
    if (c.mode == 'i') {
      EXPECT_EQ(get(dir + "/VEK.CON"), con) << "nothing written";
    } else {
      EXPECT_EQ(get(dir + "/OUT"), "") << "no byte of output";
    }
  }
}

// While another program holds VEK.CON's lock, VekU says that it waits,
// and Ctrl-C still ends it: status 255, the terminal restored, the output
// it was to replace untouched and no temporary file left.
TEST_F(VekU, WaitsForTheLockAndBreaks) {
  put(dir + "/VEK.CON", std::string(18, 'c'));
  put(dir + "/PLAIN", "plain text");
  put(dir + "/OLD", "old contents");
  const int lf = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lf, 0);
  ASSERT_EQ(flock(lf, LOCK_EX), 0);
  start();
  givekey("\x19" "lock key\r");
  beginencipher("PLAIN", "OLD", true);
  ASSERT_TRUE(vtwaittext(t, "VEK.CON is in use by another program; waiting for it (Ctrl-C ends VekU) ...")) << vtdump(t);
  EXPECT_EQ(named("$$$"), std::vector<std::string>{"OLD.$$$"}) << "the replacement is under way";
  vtsend(t, vtkey::ctrlc);
  ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
  close(lf);
  EXPECT_EQ(vtexitcode(t), 255);
  std::string why;
  EXPECT_TRUE(vtmoderestored(t, &why)) << why;
  EXPECT_EQ(get(dir + "/OLD"), "old contents");
  EXPECT_EQ(get(dir + "/VEK.CON"), std::string(18, 'c'));
  EXPECT_TRUE(named("$$$").empty());
}

// Ctrl-C, SIGTERM or closing the terminal (SIGHUP) in the middle of the
// replacement of an existing output: the old output stays, its temporary
// file goes.
TEST_F(VekU, BreakDuringReplacementLeavesNoTemporary) {
  {
    std::ofstream(dir + "/BIG").put('\0');
  }
  std::filesystem::resize_file(dir + "/BIG", uintmax_t{2} << 30);
  const struct {
    const char* how;
    int sig;  // 0: Ctrl-C typed
    int status, signal;
  } ways[] = {{"Ctrl-C", 0, 255, 0}, {"SIGTERM", SIGTERM, -1, SIGTERM}, {"SIGHUP", SIGHUP, -1, SIGHUP}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.how);
    put(dir + "/VEK.CON", std::string(18, 'v'));
    put(dir + "/OLD", "old contents");
    start();
    givekey("\x19" "break key\r");
    beginencipher("BIG", "OLD", true);
    ASSERT_TRUE(vtwaittext(t, " Bytes Processed")) << vtdump(t);
    ASSERT_EQ(named("$$$"), std::vector<std::string>{"OLD.$$$"});
    if (w.sig == 0)
      vtsend(t, vtkey::ctrlc);
    else
      kill(t.pid, w.sig);
    ASSERT_TRUE(vtwaitexit(t, 20000)) << vtdump(t);
    EXPECT_EQ(vtexitcode(t), w.status);
    EXPECT_EQ(vtexitsignal(t), w.signal);
    std::string why;
    EXPECT_TRUE(vtmoderestored(t, &why)) << why;
    EXPECT_EQ(get(dir + "/OLD"), "old contents");
    EXPECT_TRUE(named("$$$").empty()) << "the temporary file is left";
    EXPECT_EQ(get(dir + "/VEK.CON").size(), 18u);
  }
}

// The enciphered file VekU makes of data under key from the block head.
std::string encipheredwith(std::string key, const std::string& head, std::string data) {
  cipherstate st;
  standard(reinterpret_cast<uint8_t*>(key.data()), key.size());
  makekey(st, reinterpret_cast<uint8_t*>(key.data()), key.size(), keyform::interactive);
  convkey(st, keyform::interactive);
  initpool(st, getblock(reinterpret_cast<const uint8_t*>(head.data())));
  for (size_t pos = 0; pos < data.size(); pos += blockbytes)
    convbuf(st, reinterpret_cast<uint8_t*>(data.data()) + pos, std::min(blockbytes, data.size() - pos));
  return head + data;
}

// Killed at any moment of an encipherment, to a new file or in place:
// VEK.CON is a whole block that no output so far starts with, so the next
// encipherment's first record is new; a file converted in place is the
// original or complete; only SIGKILL can leave a temporary file.
TEST_F(VekU, KilledAtAnyMomentNeverReusesABlock) {
  std::string data(24 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 4099);
  put(dir + "/PLAIN", data);
  put(dir + "/VEK.CON", std::string(18, 'k'));
  std::vector<std::string> heads;
  const auto note = [&](const std::string& path) {
    const std::string f = get(path);
    if (f.size() < 18) return true;
    if (std::find(heads.begin(), heads.end(), f.substr(0, 18)) != heads.end()) return false;
    heads.push_back(f.substr(0, 18));
    return true;
  };
  // How long a whole conversion takes, from the key that starts it.
  start();
  givekey("\x19" "kill key\r");
  auto t0 = std::chrono::steady_clock::now();
  beginencipher("PLAIN", "TIMING", false);
  ASSERT_TRUE(waitrow(24, "File converted successfully")) << vtdump(t);
  const double whole = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(note(dir + "/TIMING"));
  vtclose(t);

  int n = 0, ended = 0;
  for (int sig : {SIGKILL, SIGINT, SIGTERM})
    for (bool inplace : {false, true})
      for (double moment : {0.0, 0.05, 0.3, 0.6, 0.9, 1.2, 3.0}) {
        SCOPED_TRACE(testing::Message() << strsignal(sig) << (inplace ? " in place" : " to a new file") << " at "
                                        << moment);
        const std::string out = inplace ? "DATA" : "OUT" + std::to_string(n++);
        if (inplace) put(dir + "/DATA", data);
        start();
        givekey("\x19" "kill key\r");
        beginencipher(inplace ? "DATA" : "PLAIN", out, inplace);
        // The terminal keeps reading meanwhile, or the program would stop
        // at its next screen update.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(static_cast<long>(whole * moment * 1000));
        while (std::chrono::steady_clock::now() < until) vtpump(t, 1);
        kill(t.pid, sig);
        ASSERT_TRUE(vtwaitexit(t, 20000)) << vtdump(t);
        if (vtexitsignal(t) == sig) ended++;
        const std::string con = get(dir + "/VEK.CON");
        ASSERT_EQ(con.size(), 18u);
        const std::string f = get(dir + "/" + out);
        if (inplace && f != data) {
          ASSERT_GE(f.size(), 18u);
          EXPECT_TRUE(f == encipheredwith("kill key", f.substr(0, 18), data)) << "neither the original nor complete";
        }
        if (!inplace || f != data) {
          EXPECT_TRUE(note(dir + "/" + out)) << out << " starts with a block used before";
        }
        for (const std::string& name : named("$$$")) {
          EXPECT_EQ(sig, SIGKILL) << name << " left behind";
          EXPECT_TRUE(note(dir + "/" + name)) << name << " starts with a block used before";
          std::filesystem::remove(dir + "/" + name);
        }
        EXPECT_EQ(std::find(heads.begin(), heads.end(), con), heads.end())
            << "VEK.CON holds a block that an output starts with";
        vtclose(t);
      }
  EXPECT_GT(ended, 0) << "no run was ended by its signal";
  start();
  givekey("\x19" "kill key\r");
  beginencipher("PLAIN", "LAST", false);
  ASSERT_TRUE(waitrow(24, "File converted successfully")) << vtdump(t);
  EXPECT_TRUE(note(dir + "/LAST"));
}

TEST_F(VekU, NeedsATerminal) {
  const std::string err = dir + "/err";
  const int status = std::system((std::string(VEKU_PATH) + " </dev/null >/dev/null 2>" + err).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_TRUE(get(err).starts_with("VekU: ")) << get(err);
}

// A file-size limit makes the write fail, reported as such, instead of
// killing VekU; the dialogue goes on and ends normally.
TEST_F(VekU, FileSizeLimitIsAWriteError) {
  std::string plain(100000, 'x');
  put(dir + "/PLAIN", plain);
  // 40 blocks of 512 or 1024 bytes, as the shell counts them: room for the
  // first record and a block of data, not for the whole.
  start({}, {"/bin/sh", "-c", "ulimit -f 40 && exec \"$0\"", VEKU_PATH});
  ASSERT_NO_FATAL_FAILURE(initialise("\x19" "limit key\r"));
  givekey("\r");
  ASSERT_NO_FATAL_FAILURE(choosefiles('e', "PLAIN", "CIPHER"));
  ASSERT_TRUE(waitrow(24, "File conversion Aborted, hit any key to continue ...")) << vtdump(t);
  EXPECT_TRUE(vtwaittext(t, "Unable to write output file")) << vtdump(t);
  EXPECT_LT(get(dir + "/CIPHER").size(), plain.size() + 18);
  vtsend(t, " ");
  ASSERT_NO_FATAL_FAILURE(quit());
}

// No core dump holds VekU's key: its core limit is 0 however large it
// was at the start, its key material is locked in memory, and an abort
// while a key is held dumps nothing.
TEST_F(VekU, NoCoreDumpOfKeyMaterial) {
  start({}, {"/bin/sh", "-c", "ulimit -c unlimited && exec \"$0\"", VEKU_PATH});
  givekey("\x19" "core key\r");
  const std::string proc = "/proc/" + std::to_string(t.pid);
  std::string limit, locked;
  {
    std::ifstream in(proc + "/limits");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Max core file size")) limit = line;
  }
  {
    std::ifstream in(proc + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmLck:")) locked = line;
  }
  EXPECT_TRUE(limit.starts_with("Max core file size        0 ")) << limit;
  ASSERT_TRUE(locked.starts_with("VmLck:")) << locked;
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer makes mlock do nothing
  EXPECT_GT(std::stol(locked.substr(6)), 0) << locked;
#endif
  kill(t.pid, SIGABRT);
  ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
  EXPECT_EQ(vtexitsignal(t), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(t.status));
  EXPECT_FALSE(std::filesystem::exists(dir + "/core"));
}

// What the user did not see happen must not happen: no key acts while the
// dialogue is hidden, pasted text is never an answer, keys typed during a
// conversion do not answer what follows it, a character that cannot be
// entered is not an editing key.  Each case runs a fresh VekU.
TEST_F(VekU, NoKeyActsUnseen) {
  const std::string keyline = "Or a key file name (F1 for help, F2 to Exit)";
  const std::string question = "Is this key what you want? (Y/N): ";
  const std::string modeprompt = "Encipher, Decipher or Init File VEK.CON? (E/D/I): ";
  // The key prompt waiting with the field's text and the cursor at its start.
  const auto atkeyprompt = [&](std::string_view field) {
    return rowstarts(24, keyline) && rowstarts(25, field) && vtcursorcol(t) == 1 && vtcursorrow(t) == 25;
  };
  const std::vector<sessioncase> cases = {
      {"keys while the screen is too small",
       [&] {
         ASSERT_TRUE(vtstart(t, {VEKU_PATH}, dir, {}, 80, 23)) << t.error;
         ASSERT_TRUE(vtwaittext(t, "The terminal is too small: 80 columns, 23 rows.")) << vtdump(t);
         ASSERT_TRUE(vtwaittext(t, "Typing waits until then: keys pressed now are ignored.")) << vtdump(t);
         vtsend(t, "\r\re");
         // Another size, still too small: once it shows, the keys sent before it have been read.
         vtresize(t, 79, 24);
         ASSERT_TRUE(vtwaittext(t, "The terminal is too small: 79 columns, 24 rows.")) << vtdump(t);
         vtresize(t, 80, 25);
         ASSERT_TRUE(vtwaitfor(t, [&] { return atkeyprompt("MORVIK____"); })) << vtdump(t);
         EXPECT_FALSE(onscreen(t, question)) << vtdump(t);
       }},
      {"a paste with line ends into the key field, and at a question",
       [&] {
         start();
         vtsend(t, "\x19");
         vtsend(t, "\x1b[200~first line\rsecond\r\nthird\r\x1b[201~");
         // Typed in as its characters: the cursor stands behind them.
         ASSERT_TRUE(vtwaitfor(t, [&] {
           return rowstarts(24, keyline) && rowstarts(25, "first linesecondthird___") && vtcursorcol(t) == 22;
         })) << vtdump(t);
         // A long paste fills the field to its last cell and no further.
         vtsend(t, "\x1b[200~" + std::string(300000, 'p') + "\x1b[201~");
         ASSERT_TRUE(vtwaitfor(t, [&] {
           return rowstarts(25, "first linesecondthird" + std::string(72 - 21, 'p')) && vtcursorcol(t) == 73;
         })) << vtdump(t);
         vtsend(t, "\x05");  // Home: once the cursor is there, all the paste was read
         ASSERT_TRUE(vtwaitfor(t, [&] { return vtcursorcol(t) == 1; })) << vtdump(t);
         vtsend(t, "\x0a");       // Ctrl-J at the start accepts it all
         ASSERT_TRUE(waitrow(25, question)) << vtdump(t);
         EXPECT_TRUE(rowstarts(21, "FIRST/LINESECONDTHIRD" + std::string(72 - 21, 'P') + " = Input")) << vtdump(t);
         vtsend(t, "\x1b[200~n\r\x1b[201~");
         vtsend(t, "y");  // the answer that counts
         ASSERT_TRUE(waitrow(25, modeprompt)) << vtdump(t);
         EXPECT_FALSE(onscreen(t, "Key rejected")) << vtdump(t);
       }},
      {"Enter presses during an initialisation and a conversion",
       [&] {
         put(dir + "/IN", std::string(size_t{8} << 20, 'x'));
         start();
         // Help shows over the key prompt only once every key sent before it is read.
         const auto stillatkeyprompt = [&] {
           vtsend(t, vtkey::f1);
           ASSERT_TRUE(vtwaittext(t, "F1  => This help menu")) << vtdump(t);
           vtsend(t, vtkey::esc);
           ASSERT_TRUE(vtwaitfor(t, [&] { return atkeyprompt("typing ahead___") && !onscreen(t, "F1  =>"); }))
               << vtdump(t);
         };
         ASSERT_NO_FATAL_FAILURE(givekey("\x19" "typing ahead\r"));
         // Three Enter presses with the mode: they would end the pause, take the key and confirm it.
         vtsend(t, "i\r\r\r");
         ASSERT_TRUE(waitrow(24, "File VEK.CON initialized successfully, hit any key to continue ...")) << vtdump(t);
         vtsend(t, " ");
         ASSERT_TRUE(vtwaitfor(t, [&] { return atkeyprompt("typing ahead___"); })) << vtdump(t);
         ASSERT_NO_FATAL_FAILURE(stillatkeyprompt());
         ASSERT_NO_FATAL_FAILURE(givekey("\r"));
         vtsend(t, "e");
         ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Input file:")) << vtdump(t);
         vtsend(t, "\x19" "IN\r");
         ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Output file:")) << vtdump(t);
         // Eight Enter presses with the name: they wait while the file is converted.
         vtsend(t, "\x19" "OUT\r" + std::string(8, '\r'));
         ASSERT_TRUE(waitrow(24, "File converted successfully, hit any key to continue ...")) << vtdump(t);
         vtsend(t, " ");
         ASSERT_TRUE(vtwaitfor(t, [&] { return atkeyprompt("typing ahead___"); })) << vtdump(t);
         ASSERT_NO_FATAL_FAILURE(stillatkeyprompt());
         EXPECT_EQ(get(dir + "/OUT").size(), (size_t{8} << 20) + 18);
       }},
      {"typed characters that code page 437 has above 127",
       [&] {
         start();
         // Each would be Ctrl+Home, Ctrl+Left or F2 if it counted as its code.
         for (std::string_view ch : {"\xe2\x89\x88", "\xe2\x89\xa4", "\xe2\x95\x9d"}) {
           SCOPED_TRACE(std::string(ch));
           vtsend(t, "\x05\x19" "ab");  // Home, clear to the end
           vtsend(t, ch);
           vtsend(t, "c");
           ASSERT_TRUE(vtwaitfor(t, [&] { return rowstarts(25, "abc____") && vtrowtext(t, 1).ends_with(" 99   "); }))
               << vtdump(t);
           EXPECT_FALSE(onscreen(t, "Do you wish to Quit")) << vtdump(t);
         }
         vtsend(t, "\r");
         ASSERT_TRUE(waitrow(25, question)) << vtdump(t);
         EXPECT_TRUE(onscreen(t, "ABC = Input key in standard form")) << vtdump(t);
       }},
      {"Ctrl-Z stops the program as a job",
       [&] {
         start();
         vtsend(t, "\x19" "half typed");
         ASSERT_TRUE(waitrow(25, "half typed_")) << vtdump(t);
         vtsend(t, "\x1a");
         ASSERT_TRUE(vtwaitstopped(t)) << vtdump(t);
         EXPECT_TRUE(vtwaitfor(t, [&] { return !t.altscreen && vtmoderestored(t); })) << vtdump(t);
         kill(t.pid, SIGCONT);
         ASSERT_TRUE(vtwaitfor(t, [&] { return t.altscreen && rowstarts(24, keyline) && rowstarts(25, "half typed_"); }))
             << vtdump(t);
         vtsend(t, "!\r");
         ASSERT_TRUE(waitrow(25, question)) << vtdump(t);
         EXPECT_TRUE(onscreen(t, "HALF/TYPED! = Input key in standard form")) << vtdump(t);
       }},
      {"the history selection on a terminal without colours",
       [&] {
         start({"TERM=vt100"});
         for (const char* k : {"first key", "second key"}) {
           ASSERT_NO_FATAL_FAILURE(givekey(std::string("\x19") + k + "\r"));
           vtsend(t, "i");
           ASSERT_TRUE(waitrow(24, "File VEK.CON initialized successfully")) << vtdump(t);
           vtsend(t, " ");
         }
         ASSERT_TRUE(waitrow(24, keyline)) << vtdump(t);
         vtsend(t, vtkey::up);
         // Two entries: the older on row 3, the newer (selected) on row 4,
         // their texts from column 15; the screen around the window is plain.
         ASSERT_TRUE(vtwaitfor(t, [&] {
           return vtcellat(t, 15, 3).ch == U'f' && vtcellat(t, 15, 4).ch == U's' && onscreen(t, "first key") &&
                  onscreen(t, "second key");
         })) << vtdump(t);
         const auto look = [](const vtcell& c) { return std::tuple(c.reverse, c.underline, c.bold, c.fg, c.bg); };
         const vtcell selected = vtcellat(t, 20, 4), other = vtcellat(t, 20, 3), outside = vtcellat(t, 5, 3);
         EXPECT_NE(look(selected), look(other)) << vtdump(t);
         EXPECT_NE(look(other), look(outside)) << vtdump(t);
         EXPECT_NE(look(selected), look(outside)) << vtdump(t);
       }},
  };
  runsessions(cases);
}

// Every way out on every kind of terminal gives the normal screen back
// (with what it showed before, where the terminal has a second screen for
// the program) and leaves neither the dialogue nor the key on it, nor in
// the terminal's history of lines scrolled off its top.
TEST_F(VekU, EveryWayOutLeavesNoKeyOnTheScreen) {
  const struct {
    const char* term;
    bool altscreen;  // the terminal keeps the normal screen apart
    bool otherkeys;  // asked for the keyboard mode that tells Ctrl+Enter from Enter
    bool clearssaved;  // the terminal can be told to clear its saved lines
  } terms[] = {
      {"xterm-256color", true, true, true}, {"screen-256color", true, false, false},
      {"tmux-256color", true, true, true},
      // xterm-mono's second screen is the older kind (mode 47), which the
      // emulator does not keep apart.
      {"xterm-mono", false, true, false},   {"linux", false, false, true},
      {"vt100", false, false, false},       {"vt220", false, false, false},
  };
  enum way { quitting, ctrlc, sigterm };
  for (const auto& term : terms)
    for (const way w : {quitting, ctrlc, sigterm}) {
      SCOPED_TRACE(std::string(term.term) + ", way out " + std::to_string(w));
      start({std::string("TERM=") + term.term},
            {"/bin/sh", "-c", std::string("printf 'before the program\\n'; exec ") + VEKU_PATH});
      // Two passes: the dialogue scrolls the first key's lines off the top.
      ASSERT_NO_FATAL_FAILURE(initialise("\x19" "Sekret 42\r"));
      ASSERT_NO_FATAL_FAILURE(givekey("\r"));
      switch (w) {
        case quitting:
          vtsend(t, vtkey::f2);
          ASSERT_TRUE(waitrow(25, "Do you wish to Quit the program ? (Y/N): ")) << vtdump(t);
          vtsend(t, "y");
          break;
        case ctrlc:
          vtsend(t, vtkey::ctrlc);
          break;
        case sigterm:
          kill(t.pid, SIGTERM);
          break;
      }
      ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
      EXPECT_EQ(vtexitcode(t), w == quitting ? 0 : w == ctrlc ? 255 : -1) << vtdump(t);
      EXPECT_FALSE(t.altscreen) << vtdump(t);
      std::string why;
      EXPECT_TRUE(vtmoderestored(t, &why)) << why;
      for (const char* gone : {"Sekret", "SEKRET", "Version 6.00", "Encipher, Decipher"}) {
        EXPECT_FALSE(onscreen(t, gone)) << gone << vtdump(t);
        // Nor in the terminal's history, where scrolled-off lines would stay readable.
        for (const std::string& line : t.scrollback) EXPECT_EQ(line.find(gone), std::string::npos) << line;
      }
      if (term.altscreen) {
        EXPECT_TRUE(onscreen(t, "before the program")) << vtdump(t);
      }
      // The keyboard modes were switched on at the start and off at the end.
      const auto onthenoff = [&](std::string_view on, std::string_view off) {
        const size_t first = t.output.find(on), last = t.output.rfind(off);
        return first != std::string::npos && last != std::string::npos && last > t.output.rfind(on);
      };
      EXPECT_TRUE(onthenoff("\x1b[?2004h", "\x1b[?2004l")) << "bracketed paste";
      const size_t cleared = t.output.rfind("\x1b[3J");
      EXPECT_EQ(cleared != std::string::npos && cleared > t.output.rfind("SEKRET"), term.clearssaved)
          << "saved lines cleared at the end";
      EXPECT_EQ(onthenoff("\x1b[>4;1m", "\x1b[>4m"), term.otherkeys) << "modifyOtherKeys";
      vtclose(t);
    }
}

}  // namespace
