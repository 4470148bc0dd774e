// A key typed on the terminal (the key argument /dev/tty or the
// terminal's own device name), with VEKP and VEKN run on a pseudo-terminal
// under the emulator: the prompts, the key never shown, the second prompt
// of an encipherment and its comparison, the one prompt of a decipherment
// and of mode I, and the terminal's echo back on however the command ends.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testrun.h"
#include "testing/vtermharness.h"

using namespace testrun;

namespace {

// How a case runs the command: VEKN with named files, also given the
// terminal by its own device name; VEKP through a shell that gives it the
// files as its standard streams, its input also a pipe, so that its data
// and the terminal are apart.
struct command {
  const char* label;
  const char* name;  // the program, as its messages begin
  bool named;        // the output is a file the program creates
  std::vector<std::string> (*enc)();
  std::vector<std::string> (*dec)();
};

std::vector<std::string> veknenc() { return {VEKN_PATH, "/dev/tty", "plain", "enc"}; }
std::vector<std::string> vekndec() { return {VEKN_PATH, "/dev/tty", "enc", "back", "D"}; }
std::vector<std::string> veknttyenc() { return {"/bin/sh", "-c", "exec '" VEKN_PATH "' \"$(tty)\" plain enc"}; }
std::vector<std::string> veknttydec() { return {"/bin/sh", "-c", "exec '" VEKN_PATH "' \"$(tty)\" enc back D"}; }
std::vector<std::string> vekpenc() { return {"/bin/sh", "-c", "exec '" VEKP_PATH "' /dev/tty <plain >enc"}; }
std::vector<std::string> vekpdec() { return {"/bin/sh", "-c", "exec '" VEKP_PATH "' /dev/tty D <enc >back"}; }
// As `cat plain | VEKP /dev/tty >enc`, with VEKP itself the process the
// harness runs (and signals), its input the pipe that cat fills.
std::vector<std::string> vekppipeenc() {
  return {"/bin/sh", "-c", "cat plain >fifo & exec '" VEKP_PATH "' /dev/tty <fifo >enc"};
}

const command commands[] = {{"VEKN", "VEKN", true, veknenc, vekndec},
                            {"VEKN, the terminal by its device name", "VEKN", true, veknttyenc, veknttydec},
                            {"VEKP", "VEKP", false, vekpenc, vekpdec},
                            {"VEKP reading a pipe", "VEKP", false, vekppipeenc, vekpdec}};

std::string shown(const vtsession& t) { return vtscreentext(t); }

// Neither the screen nor anything the terminal carried back shows the key.
void expectunseen(const vtsession& t, const std::string& key) {
  EXPECT_EQ(vtscreentext(t).find(key), std::string::npos) << vtdump(t);
  EXPECT_EQ(t.output.find(key), std::string::npos) << vtdump(t);
}

bool countis(const vtsession& t, const std::string& text, size_t n) {
  const std::string s = vtscreentext(t);
  size_t count = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) count++;
  return count == n;
}

struct fixture {
  vektest::tempdir dir{"vekttykey"};
  bytes plain = randombytes(50001, 24);
  bytes con;
  explicit fixture(const std::string& key) {
    con = firstcon(key);
    writefile(dir.at("plain"), plain);
    writefile(dir.at("VEK.CON"), con);
    EXPECT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  }
};

// Types the key at each prompt, the second prompt only when asked for.
void answer(vtsession& t, const std::string& first, const std::string* second) {
  ASSERT_TRUE(vtwaittext(t, "Key: ")) << vtdump(t);
  vtsend(t, first + "\r");
  if (second == nullptr) return;
  ASSERT_TRUE(vtwaittext(t, "Key again: ")) << vtdump(t);
  vtsend(t, *second + "\r");
}

}  // namespace

TEST(TerminalKey, EncipherAsksTwiceDecipherOnceAndTheKeyIsNeverShown) {
  // The last key is longer than a key file's line: its first 255
  // characters are the key, as in a key file.
  const std::string keys[] = {"typed secret", std::string(300, 'q') + "tail"};
  for (const command& c : commands) {
    for (const std::string& typed : keys) {
      SCOPED_TRACE(std::string(c.label) + ", key of " + std::to_string(typed.size()) + " characters");
      const std::string key = typed.substr(0, 255);
      fixture f(key);
      {
        vtsession t;
        ASSERT_TRUE(vtstart(t, c.enc(), f.dir.path)) << t.error;
        ASSERT_TRUE(vtwaittext(t, "Key: ")) << vtdump(t);
        // Nothing is claimed or written while the key is being asked for.
        EXPECT_EQ(readfile(f.dir.at("VEK.CON")), f.con);
        answer(t, typed, &typed);
        ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
        EXPECT_EQ(vtexitcode(t), 0) << vtdump(t);
        EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
        expectunseen(t, typed.substr(0, 12));
      }
      const enciphered want = encipherwith(key, f.con, f.plain);
      EXPECT_EQ(readfile(f.dir.at("enc")), want.file);
      EXPECT_EQ(readfile(f.dir.at("VEK.CON")), want.next);

      vtsession t;
      ASSERT_TRUE(vtstart(t, c.dec(), f.dir.path)) << t.error;
      answer(t, typed, nullptr);
      ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
      EXPECT_EQ(vtexitcode(t), 0) << vtdump(t);
      EXPECT_TRUE(countis(t, "Key: ", 1)) << vtdump(t);
      EXPECT_TRUE(countis(t, "Key again: ", 0)) << vtdump(t);
      EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
      expectunseen(t, typed.substr(0, 12));
      EXPECT_EQ(readfile(f.dir.at("back")), f.plain);
      EXPECT_EQ(readfile(f.dir.at("VEK.CON")), want.next) << "deciphering leaves VEK.CON alone";
    }
  }
}

// A second line that differs, and Ctrl-D (the end of the terminal's
// input) at either prompt, also after some characters, end the run with
// the key-reading status before anything is claimed: the empty key, or a
// key cut short, never enciphers or deciphers a file.
TEST(TerminalKey, KeysNotTypedInFullAreRefusedBeforeAnyOutput) {
  struct refusal {
    const char* label;
    bool encipher;
    const char* first;   // sent at "Key: "
    const char* second;  // sent at "Key again: ", nullptr: no second prompt is waited for
    const char* message;
  };
  const refusal refusals[] = {
      {"keys that differ", true, "right key\r", "right kex\r", ": the two keys typed differ"},
      {"Ctrl-D at the first prompt", true, "\x04", nullptr, ": no key typed"},
      {"Ctrl-D after some characters", true, "right\x04\x04", nullptr, ": no key typed"},
      {"Ctrl-D at the second prompt", true, "right key\r", "\x04", ": no key typed"},
      {"Ctrl-D deciphering", false, "\x04", nullptr, ": no key typed"},
  };
  for (const command& c : commands) {
    for (const refusal& r : refusals) {
      SCOPED_TRACE(std::string(c.label) + ", " + r.label);
      fixture f("right key");
      // Something to decipher, so that only the key can stop the run.
      const bytes enciphered = encipherwith("right key", f.con, f.plain).file;
      if (!r.encipher) writefile(f.dir.at("enc"), enciphered);
      vtsession t;
      ASSERT_TRUE(vtstart(t, r.encipher ? c.enc() : c.dec(), f.dir.path)) << t.error;
      ASSERT_TRUE(vtwaittext(t, "Key: ")) << vtdump(t);
      vtsend(t, r.first);
      if (r.second != nullptr) {
        ASSERT_TRUE(vtwaittext(t, "Key again: ")) << vtdump(t);
        vtsend(t, r.second);
      }
      ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
      EXPECT_EQ(vtexitcode(t), 1) << vtdump(t);
      EXPECT_NE(shown(t).find(std::string(c.name) + r.message), std::string::npos) << vtdump(t);
      EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
      expectunseen(t, "right ke");
      EXPECT_EQ(readfile(f.dir.at("VEK.CON")), f.con);
      const char* out = r.encipher ? "enc" : "back";
      if (!r.encipher) {
        EXPECT_EQ(readfile(f.dir.at("enc")), enciphered);
      }
      // VEKN has created nothing; VEKP's output is the shell's empty file.
      if (c.named) {
        EXPECT_FALSE(exists(f.dir.at(out)));
      } else {
        EXPECT_TRUE(readfile(f.dir.at(out)).empty());
      }
    }
  }
}

// Mode I writes only a fresh block to VEK.CON, which every later file
// carries in its first record: nothing a mistyped key would make
// unreadable, so it asks once, as deciphering does.
TEST(TerminalKey, InitialisingAsksOnce) {
  struct initcase {
    const char* label;
    std::vector<std::string> argv;
    int status;
  };
  const initcase cases[] = {{"VEKN", {VEKN_PATH, "/dev/tty"}, 6}, {"VEKP", {VEKP_PATH, "/dev/tty", "I"}, 4}};
  for (const initcase& c : cases) {
    SCOPED_TRACE(c.label);
    fixture f("old key");
    vtsession t;
    ASSERT_TRUE(vtstart(t, c.argv, f.dir.path)) << t.error;
    answer(t, "new key", nullptr);
    ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
    EXPECT_EQ(vtexitcode(t), c.status) << vtdump(t);
    EXPECT_TRUE(countis(t, "Key: ", 1)) << vtdump(t);
    EXPECT_TRUE(countis(t, "Key again: ", 0)) << vtdump(t);
    EXPECT_NE(shown(t).find("Continuation file VEK.CON updated"), std::string::npos) << vtdump(t);
    EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
    expectunseen(t, "new key");
    const bytes after = readfile(f.dir.at("VEK.CON"));
    EXPECT_EQ(after.size(), conbytes);
    EXPECT_NE(after, f.con);
  }
}

// Ctrl-C, SIGTERM or SIGHUP at either prompt ends the command by that
// signal with the echo back on, before anything is claimed or written.
TEST(TerminalKey, EchoIsBackWhenASignalEndsThePrompt) {
  struct signalcase {
    int sig;
    bool atsecond;
  };
  const signalcase cases[] = {{SIGINT, false}, {SIGINT, true}, {SIGTERM, false}, {SIGHUP, true}};
  for (const command& c : commands) {
    for (const signalcase& s : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + strsignal(s.sig) + (s.atsecond ? " at the second prompt" : ""));
      fixture f("some key");
      vtsession t;
      ASSERT_TRUE(vtstart(t, c.enc(), f.dir.path)) << t.error;
      ASSERT_TRUE(vtwaittext(t, "Key: ")) << vtdump(t);
      if (s.atsecond) {
        vtsend(t, "some key\r");
        ASSERT_TRUE(vtwaittext(t, "Key again: ")) << vtdump(t);
      }
      vtsend(t, "half typ");
      if (s.sig == SIGINT)
        vtsend(t, vtkey::ctrlc);
      else
        kill(t.pid, s.sig);
      ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
      EXPECT_EQ(vtexitsignal(t), s.sig) << vtdump(t);
      EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
      expectunseen(t, "half typ");
      EXPECT_EQ(readfile(f.dir.at("VEK.CON")), f.con);
      if (c.named) {
        EXPECT_FALSE(exists(f.dir.at("enc")));
      }
    }
  }
}

// Ctrl-Z at a prompt: the shell gets its terminal back with the echo on;
// continued, the command asks anew with the echo off and goes on.
TEST(TerminalKey, StoppedAtThePromptTheTerminalIsTheShells) {
  fixture f("stop key");
  vtsession t;
  ASSERT_TRUE(vtstart(t, veknenc(), f.dir.path)) << t.error;
  ASSERT_TRUE(vtwaittext(t, "Key: ")) << vtdump(t);
  vtsend(t, "stop key\r");
  ASSERT_TRUE(vtwaittext(t, "Key again: ")) << vtdump(t);
  vtsend(t, "\x1a");
  ASSERT_TRUE(vtwaitstopped(t)) << vtdump(t);
  EXPECT_TRUE(vtwaitfor(t, [&] { return vtmoderestored(t); })) << vtdump(t);
  kill(t.pid, SIGCONT);
  ASSERT_TRUE(vtwaitfor(t, [&] { return countis(t, "Key again: ", 2); })) << vtdump(t);
  EXPECT_FALSE(vtmode(t).c_lflag & ECHO) << vtdump(t);
  vtsend(t, "stop key\r");
  ASSERT_TRUE(vtwaitexit(t)) << vtdump(t);
  EXPECT_EQ(vtexitcode(t), 0) << vtdump(t);
  EXPECT_TRUE(vtmoderestored(t)) << vtdump(t);
  expectunseen(t, "stop key");
  EXPECT_EQ(readfile(f.dir.at("enc")), encipherwith("stop key", f.con, f.plain).file);
}
