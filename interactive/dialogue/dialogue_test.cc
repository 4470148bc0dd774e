// The dialogue driven by a scripted keyboard on the text screen model, on
// real files in a directory of its own.  Every row the dialogue writes is
// kept in a transcript, also the rows that scrolled off the top.
#include "interactive/dialogue/dialogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/keyboard.h"
#include "platform/textscreen.h"
#include "testing/filebytes.h"
#include "testing/tempdir.h"
#include "testing/screenscript.h"
#include "testing/countedprint.h"

namespace {

// --- transcript of the screen ---

std::vector<std::string> offtop;  // rows that left the screen, oldest first
std::string shown[screenrows];    // the screen after the last write
uint64_t seenscrolls = 0;

std::string rowtext(int row) {
  std::string s(screencols, ' ');
  for (int c = 1; c <= screencols; c++) s[c - 1] = static_cast<char>(cellchar(c, row));
  return s;
}

void notewrite() {
  if (screen.scrolls > seenscrolls) {
    const uint64_t n = std::min<uint64_t>(screen.scrolls - seenscrolls, screenrows);
    for (uint64_t i = 0; i < n; i++) offtop.push_back(shown[i]);
  }
  seenscrolls = screen.scrolls;
  for (int r = 1; r <= screenrows; r++) shown[r - 1] = rowtext(r);
}

std::string trimmed(std::string s) {
  const size_t end = s.find_last_not_of(' ');
  s.resize(end == std::string::npos ? 0 : end + 1);
  return s;
}

// Every row written so far, trailing blanks removed.
std::vector<std::string> transcript() {
  std::vector<std::string> rows;
  for (const auto& r : offtop) rows.push_back(trimmed(r));
  for (int r = 1; r <= screenrows; r++) rows.push_back(trimmed(rowtext(r)));
  return rows;
}

// A row matches when it is the text, or when it is the text with the echo
// of a key code at the top right (the row was row 1 when a key was read).
bool rowmatches(const std::string& row, const std::string& wanted) {
  const std::string want = trimmed(wanted);
  if (row == want) return true;
  return want.size() <= 74 && row.size() > 74 && trimmed(row.substr(0, 74)) == want;
}

// Index of the first place where want appears as consecutive rows at or
// after from; -1 when it does not.
int findrows(const std::vector<std::string>& want, int from = 0) {
  const auto rows = transcript();
  for (size_t i = static_cast<size_t>(from); i + want.size() <= rows.size(); i++) {
    size_t k = 0;
    while (k < want.size() && rowmatches(rows[i + k], want[k])) k++;
    if (k == want.size()) return static_cast<int>(i);
  }
  return -1;
}

// The rows a text longer than the screen is wide takes.
std::vector<std::string> wrapped(const std::string& text) {
  std::vector<std::string> rows;
  for (size_t at = 0; at < text.size(); at += screencols) rows.push_back(text.substr(at, screencols));
  return rows;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int countrows(const std::string& want) {
  int n = 0;
  for (const auto& r : transcript()) n += rowmatches(r, want);
  return n;
}

std::string dump() {
  std::string s = "transcript:\n";
  int i = 0;
  for (const auto& r : transcript()) s += std::to_string(i++) + "|" + r + "\n";
  return s;
}

// --- files ---

using vektest::get;
using vektest::put;

bool present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string sample(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// --- keys ---

const std::string clear = "\x19";  // Ctrl+Y clears the field from the cursor on

void f2() { pushextended(scan::f2); }

// A key typed into a cleared field, then confirmed.
void keyentry(const std::string& text) { pushkeys(clear + text + "\r" + "Y"); }
// A file name typed into a cleared field.
void nameentry(const std::string& name) { pushkeys(clear + name + "\r"); }

// One conversion through the dialogue: key, mode, input, output (answering
// yes when it exists), and a key for the closing pause.
void conversion(const std::string& key, char mode, const std::string& in, const std::string& out,
                bool outexists = false) {
  keyentry(key);
  pushkeys(std::string(1, mode));
  nameentry(in);
  nameentry(out);
  if (outexists) pushkeys("Y");
  pushkeys(" ");
}

void initentry(const std::string& key) {
  keyentry(key);
  pushkeys("I ");
}

struct Dialogue : ::testing::Test {
  vektest::tempdir tmp{"dialogue"};
  vektest::workin here{tmp.path};
  const std::string dir = tmp.path;

  void SetUp() override {
    kbd.queue.clear();
    kbd.source = scriptended;
    resetscreen();
    offtop.clear();
    seenscrolls = screen.scrolls;
    screen.afterwrite = notewrite;
    consoleinit();
    cst = cipherstate{};
    startup();
  }

  void TearDown() override {
    screen.afterwrite = nullptr;
    dosclose(dlg.infile);
    dropoutput(dlg.files);
  }

  // Starts a case of a table on a blank screen with an empty transcript.
  void fresh() {
    kbd.queue.clear();
    clearwindow();
    movecursor(1, 25);
    offtop.clear();
    notewrite();
  }

  // Runs the main loop on the keys pushed; true when it ended through the
  // quit question, false when the script ran out first.  The keys are
  // typed one at a time as the dialogue reads them, as by a user who waits
  // for each prompt: the dialogue drops keys that come while it converts.
  bool run() {
    script.assign(kbd.queue.begin(), kbd.queue.end());
    kbd.queue.clear();
    kbd.source = typeone;
    bool ended = true;
    try {
      mainloop();
    } catch (keyboardexhausted&) {
      ended = false;
    }
    kbd.source = scriptended;
    return ended;
  }

  static inline std::deque<uint8_t> script;
  // One whole key of the script: a byte, or an extended key's two.
  static void typeone(keyqueue& q) {
    if (script.empty()) throw keyboardexhausted{};
    const size_t n = script.front() == 0 ? std::min<size_t>(2, script.size()) : 1;
    for (size_t i = 0; i < n; i++) {
      q.push_back(script.front());
      script.pop_front();
    }
  }
};

const std::string keyprompt1 = "Input a key of 0 to 72 characters that you can remember and press return:";
const std::string keyprompt2 = "Or a key file name (F1 for help, F2 to Exit)   .<-- col. 48";
const std::string modeprompt = "Encipher, Decipher or Init File VEK.CON? (E/D/I): ";
const std::string quitprompt = "Do you wish to Quit the program ? (Y/N): ";
const std::string inprompt = "Default Drive = A:  Enter name of Input file: ";
const std::string outprompt = "Default Drive = A:  Enter name of Output file: ";
const std::string pausetext = ", hit any key to continue ...";
const std::string success = "File converted successfully" + pausetext;
const std::string aborted = "File conversion Aborted" + pausetext;

std::string padded(const std::string& shortkey) { return shortkey + std::string(24 - shortkey.size(), '/'); }

// The standard form and the short key of a key text.  The default key is a
// build setting ("MORVIK" unless set otherwise), so the tests that take it
// work out what it looks like.
std::pair<std::string, std::string> forms(const std::string& text) {
  std::string form = text;
  standard(reinterpret_cast<uint8_t*>(form.data()), form.size());
  cipherstate st;
  std::string folded = form;
  makekey(st, reinterpret_cast<uint8_t*>(folded.data()), folded.size(), keyform::interactive);
  return {form, std::string(reinterpret_cast<const char*>(st.key), keylen)};
}

// --- start-up and key entry ---

TEST_F(Dialogue, StartupScreen) {
  const struct {
    int row;
    std::string text;
  } rows[] = {
      {12, ""},
      {13, "  Select characters for your key from the following list of 64 characters:"},
      {14, ""},
      {15, std::string(29, ' ') + "@ABCDEFGHIJKLMNO"},
      {16, std::string(29, ' ') + "PQRSTUVWXYZ[\\]^_"},
      {17, std::string(29, ' ') + " !\"#$%&'()*+,-./"},
      {18, std::string(29, ' ') + "0123456789:;<=>?"},
      {19, ""},
      {20, "  Your key will be converted to a 24-character key in standard form."},
      {21, "  The standard form is then used to compute seeds for the nine different"},
      {22, "  random number generators used to produce the pseudo infinite key."},
      {23, "  The generated pseudo infinite key will not repeat itself until after it is"},
      {24, "  about 2**148 bits long."},
      {25, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(trimmed(rowtext(r.row)), trimmed(r.text)) << "row " << r.row;
  // The banner box fills rows 6 to 11, columns 6 to 74.
  EXPECT_EQ(cellchar(6, 6), 201);
  EXPECT_EQ(cellchar(74, 6), 187);
  EXPECT_EQ(cellchar(6, 11), 200);
  EXPECT_EQ(cellchar(74, 11), 188);
  EXPECT_EQ(trimmed(rowtext(5)), "");
  for (int r = 1; r <= screenrows; r++)
    for (int c = 1; c <= screencols; c++) ASSERT_EQ(cellattr(c, r), 0x1E) << "yellow on blue at " << c << "," << r;
  EXPECT_EQ(cursorcol(), 1);
  EXPECT_EQ(cursorrow(), 25);
  EXPECT_EQ(dlg.keyrecall, defaultkey);
  EXPECT_EQ(dlg.drive, "A:");
  EXPECT_EQ(dlg.inname, "B:");
  EXPECT_EQ(dlg.outname, "B:");
}

TEST_F(Dialogue, FirstPassWithTheDefaultKey) {
  pushkeys("\r\r");
  EXPECT_FALSE(run());
  const std::string key = defaultkey;
  const auto [form, shortkey] = forms(key);
  if (key == "MORVIK") {
    EXPECT_EQ(shortkey, padded(key));
  }
  EXPECT_GE(findrows({"", "", keyprompt1, keyprompt2, key, "", form + " = Input key in standard form",
                      shortkey + " = 24-character key in standard form", "", "Is this key what you want? (Y/N): Yes",
                      "Key accepted", "", modeprompt + "E"}),
            0)
      << dump();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cst.key), keylen), shortkey);
}

TEST_F(Dialogue, EmptyKey) {
  pushkeys(clear + "\rY");
  EXPECT_FALSE(run());
  EXPECT_GE(findrows({"", "", " = Input key in standard form", std::string(24, '/') + " = 24-character key in standard form"}), 0)
      << dump();
  EXPECT_EQ(dlg.keyrecall, "");
}

TEST_F(Dialogue, KeyFiles) {
  const struct {
    std::string contents, standardform;
  } cases[] = {
      {"secret key\r\nsecond line", "SECRET/KEY"},
      {"ab\ncd\nef\rgh", "AB*CD*EF"},  // line feeds are part of the line
      {"tab\x1a" "after", "TAB"},
      {"", ""},
      {"\rnothing", ""},
      {std::string(80, 'q'), std::string(72, 'Q')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standardform);
    put("KEYFILE", c.contents);
    fresh();
    // Rejected once: the next attempt offers the file's line, not its name.
    pushkeys(clear + "B:KEYFILE\rN" + "\rY");
    EXPECT_FALSE(run());
    const auto echo = wrapped(c.standardform + " = Input key in standard form");
    const int at = findrows(echo);
    ASSERT_GE(at, 0) << dump();
    std::string line = c.contents.substr(0, std::min(c.contents.find_first_of("\r\x1a"), size_t{72}));
    EXPECT_EQ(dlg.keyrecall, line);
    EXPECT_GE(findrows(std::vector<std::string>{"Is this key what you want? (Y/N): No", "Key rejected", "", keyprompt1,
                                                keyprompt2, trimmed(line), ""} +
                           echo,
                       at),
              0)
        << dump();
    EXPECT_EQ(countrows("Key accepted"), 1);
  }
}

// A name that is there but gives no line is refused with a message and
// the prompt comes again offering it; a name of nothing is the key text.
TEST_F(Dialogue, KeyFilesThatGiveNoLine) {
  ASSERT_EQ(mkfifo("FIFO", 0600), 0);
  ASSERT_EQ(mkdir("SUBDIR", 0755), 0);
  ASSERT_EQ(symlink("NOWHERE", "DANGLING"), 0);
  // Write-only for everyone, root included.
  const std::string denied = "/proc/sys/vm/drop_caches";
  const int probe = open(denied.c_str(), O_RDONLY);
  if (probe >= 0) close(probe);
  const struct {
    std::string name;
    std::string message;  // empty: the name is the key text
  } cases[] = {
      {"FIFO", "Key file is not a regular file"},
      {"SUBDIR", "Key file is not a regular file"},
      {"/dev/null", "Key file is not a regular file"},
      {denied, probe < 0 ? "Unable to read key file" : ""},
      {"NOSUCH", ""},
      {"DANGLING", ""},
      {"NOSUCH/KEY", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == denied && probe >= 0) continue;  // readable here after all
    fresh();
    pushkeys(clear + c.name + "\r");
    EXPECT_FALSE(run());
    if (c.message.empty()) {
      EXPECT_GE(findrows(wrapped(forms(c.name).first + " = Input key in standard form")), 0) << dump();
      continue;
    }
    EXPECT_GE(findrows({c.name, "", c.message, "", keyprompt1, keyprompt2}), 0) << dump();
    EXPECT_EQ(countrows("= Input key in standard form"), 0) << dump();
    EXPECT_TRUE(trimmed(rowtext(25)).starts_with(c.name + "___")) << dump();
  }
}

TEST_F(Dialogue, KeyRejectedThenAnotherAttempt) {
  // The next attempt offers the key text just rejected.
  pushkeys("\rN\rY");
  EXPECT_FALSE(run());
  const std::string key = defaultkey;
  const auto [form, shortkey] = forms(key);
  EXPECT_GE(findrows({"Is this key what you want? (Y/N): No", "Key rejected", "", keyprompt1, keyprompt2, key, "",
                      form + " = Input key in standard form", shortkey + " = 24-character key in standard form", "",
                      "Is this key what you want? (Y/N): Yes", "Key accepted"}),
            0)
      << dump();
}

TEST_F(Dialogue, ConfirmationAnswers) {
  // ESC, N and F2 all answer no at the confirmation, F2 without a quit
  // question; Y and Enter answer yes.
  const struct {
    std::string keys;
    bool extended;
    bool accepted;
  } cases[] = {{"\x1b", false, false}, {"n", false, false}, {"N", false, false}, {"", true, false},
               {"y", false, true},     {"Y", false, true},  {"\r", false, true}};
  for (const auto& c : cases) {
    fresh();
    pushkeys("\r");
    if (c.extended)
      f2();
    else
      pushkeys(c.keys);
    EXPECT_FALSE(run());
    EXPECT_EQ(countrows("Key accepted"), c.accepted ? 1 : 0) << dump();
    EXPECT_EQ(countrows("Key rejected"), c.accepted ? 0 : 1) << dump();
    EXPECT_EQ(countrows(trimmed(quitprompt) + " No") + countrows(trimmed(quitprompt) + " Yes"), 0) << dump();
  }
}

// --- quitting through F2 ---

TEST_F(Dialogue, F2AtTheKeyField) {
  pushkeys(clear + "abc");
  f2();
  pushkeys("N");
  f2();
  pushkeys("Y");
  EXPECT_TRUE(run());
  EXPECT_TRUE(quitflag);
  // No writes both prompt lines again and edits the same text again.
  EXPECT_GE(findrows({"abc", "", quitprompt + "No", "", keyprompt1, keyprompt2, "abc", "", quitprompt + "Yes", ""}), 0)
      << dump();
  EXPECT_EQ(countrows("Key accepted"), 0);
}

TEST_F(Dialogue, F2AtTheModeQuestion) {
  pushkeys("\r\r");
  f2();
  pushkeys("N");
  pushextended(scan::f3);
  pushextended(scan::f4);
  pushkeys("xq9\td");
  f2();
  pushkeys("Y");
  EXPECT_TRUE(run());
  EXPECT_GE(findrows({modeprompt, "", quitprompt + "No", "", modeprompt + "D", "Decipher", "",
                      "Default Drive = A:  Enter name of Input file:  B:", "", quitprompt + "Yes", ""}),
            0)
      << dump();
}

TEST_F(Dialogue, ModeAnswers) {
  const struct {
    std::string key;
    char echo;
    std::string said;
  } cases[] = {{"\r", 'E', "Encipher"}, {"\x1b", 'E', "Encipher"}, {"e", 'E', "Encipher"}, {"E", 'E', "Encipher"},
               {"d", 'D', "Decipher"},  {"D", 'D', "Decipher"},    {"i", 'I', "Init VEK.CON"},
               {"I", 'I', "Init VEK.CON"}};
  for (const auto& c : cases) {
    fresh();
    pushkeys("\r\r" + c.key);
    EXPECT_FALSE(run());
    EXPECT_GE(findrows({modeprompt + c.echo, c.said}), 0) << c.key << dump();
    EXPECT_EQ(dlg.initmode, c.echo == 'I');
    EXPECT_EQ(dlg.encipher, c.echo == 'E');
  }
}

TEST_F(Dialogue, F2AtTheExistingOutputQuestion) {
  put("IN", "data");
  put("OUT", "old");
  pushkeys("\r\r\r");
  nameentry("IN");
  nameentry("OUT");
  f2();
  pushkeys("N");  // back at the output prompt
  pushkeys("\r");
  f2();
  pushkeys("Y");
  EXPECT_TRUE(run());
  const std::string question = "File \"A:OUT\" already exists, erase it after conversion? (Y/N): No";
  EXPECT_GE(findrows({outprompt + "OUT", "", question, "", quitprompt + "No", "", "", outprompt + "A:OUT"}),
            0)
      << dump();
  EXPECT_EQ(get("OUT"), "old");
  EXPECT_FALSE(present("OUT.$$$"));
}

// --- file selection ---

TEST_F(Dialogue, DriveRule) {
  const std::string n31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", n32 = n31 + "5";
  pushkeys("\r\r\r");
  pushkeys("\r");  // "B:" accepted unchanged: B: becomes the default drive
  nameentry("X");
  nameentry("A:");
  nameentry("Y");
  nameentry(n31);
  nameentry(n32);
  EXPECT_FALSE(run());
  EXPECT_GE(findrows({"Default Drive = A:  Enter name of Input file:  B:", "",
                      "Default Drive = B:  Enter name of Input file:  X", "", "File \"B:X\" not found", "",
                      "Default Drive = B:  Enter name of Input file:  A:", "",
                      "Default Drive = A:  Enter name of Input file:  Y", "", "File \"A:Y\" not found"}),
            0)
      << dump();
  EXPECT_EQ(countrows("File \"A:" + n32.substr(0, 30) + "\" not found"), 2) << dump();
  EXPECT_EQ(dlg.drive, "A:");
}

TEST_F(Dialogue, SetdriveAndMaketemp) {
  const struct {
    std::string entry, drive, name, newdrive;
  } drives[] = {
      {"", "A:", "", "A:"},     {"C:", "A:", "", "C:"},       {"X", "A:", "A:X", "A:"},
      {"b:", "A:", "", "b:"},   {"B:OUT", "A:", "B:OUT", "A:"}, {"\\x", "C:", "C:\\x", "C:"},
      {"..\\x", "A:", "A:..\\x", "A:"},
  };
  for (const auto& d : drives) {
    dlg.namebuf = d.entry;
    dlg.drive = d.drive;
    setdrive();
    EXPECT_EQ(dlg.namebuf, d.name) << d.entry;
    EXPECT_EQ(dlg.drive, d.newdrive) << d.entry;
  }
  const struct {
    std::string out;
    bool exists;
    std::string tmp;
  } temps[] = {
      {"B:OUT.DAT", true, "B:OUT.$$$.DAT"},
      {"B:OUT", true, "B:OUT.$$$"},
      // In the file's own name, after the last directory.
      {"C:\\D.X\\F.TXT", true, "C:\\D.X\\F.$$$.TXT"},
      {"A:../old.txt", true, "A:../old.$$$.txt"},
      {"A:./old.txt", true, "A:./old.$$$.txt"},
      {"A:..\\OLD", true, "A:..\\OLD.$$$"},
      {"A:.profile", true, "A:.$$$.profile"},
      {"B:OUT.DAT", false, "B:OUT.DAT"},
      {"A:MY FILE", true, "A:MY.$$$ FILE"},
      // First point beyond position 29: the mark takes positions 29 to 32.
      {"A:ABCDEFGHIJKLMNOPQRSTUVWXYZ.T", true, "A:ABCDEFGHIJKLMNOPQRSTUVWXYZ.$$$"},
      {"A:ABCDEFGHIJKLMNOPQRSTUVWXYZ01.T", true, "A:ABCDEFGHIJKLMNOPQRSTUVWXYZ.$$$"},
      {"A:ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", true, "A:ABCDEFGHIJKLMNOPQRSTUVWXYZ.$$$"},
      {"A:D/ABCDEFGHIJKLMNOPQRSTUVWXY.T", true, "A:D/ABCDEFGHIJKLMNOPQRSTUVWX.$$$"},
      // A file's own name that starts beyond position 29 keeps it all.
      {"A:DIRECTORIES/OF/A/LONG/PATH/XY", true, "A:DIRECTORIES/OF/A/LONG/PATH/.$$$XY"},
  };
  for (const auto& t : temps) {
    dlg.outname = t.out;
    dlg.exists = t.exists;
    maketemp();
    EXPECT_EQ(dlg.tmpname, t.tmp) << t.out;
  }
}

TEST_F(Dialogue, InputRejected) {
  put("EMPTY", "");
  ASSERT_EQ(mkdir("DIR", 0755), 0);
  pushkeys("\r\r\r");
  nameentry("MISSING");
  nameentry("EMPTY");
  // Write-only for everyone, root included.
  nameentry("/proc/sys/vm/drop_caches");
  nameentry("DIR");
  EXPECT_FALSE(run());
  EXPECT_GE(findrows({inprompt + " MISSING", "", "File \"A:MISSING\" not found", "", inprompt + " EMPTY", "",
                      "File \"A:EMPTY\" has zero length", "", inprompt + " /proc/sys/vm/drop_caches", "",
                      "File \"A:/proc/sys/vm/drop_caches\" cannot be read", "", inprompt + " DIR", "",
                      "File \"A:DIR\" not found", ""}),
            0)
      << dump();
  // The prompt comes again offering the name rejected.
  EXPECT_EQ(trimmed(rowtext(25)), inprompt + " A:DIR" + std::string(27, '_'));
  EXPECT_EQ(dlg.infile.fd, -1);
}

TEST_F(Dialogue, OutputPrompts) {
  put("IN", "data");
  put("OLD", "old contents");
  pushkeys("\r\r\r");
  nameentry("IN");
  pushkeys("\r");  // the output prompt offers the input's name
  pushkeys("N");   // not over the input
  nameentry("NODIR\\X");
  nameentry("OLD");
  pushkeys("N");
  pushextended(scan::f3);  // the name offered comes back
  pushkeys("\rY");
  EXPECT_FALSE(run());
  EXPECT_GE(findrows({outprompt + "A:IN", "", "File \"A:IN\" already exists, erase it after conversion? (Y/N): No", "",
                      outprompt + "NODIR\\X", "", "Cannot open output file", "", outprompt + "OLD", "",
                      "File \"A:OLD\" already exists, erase it after conversion? (Y/N): No", "", outprompt + "A:OLD", "",
                      "File \"A:OLD\" already exists, erase it after conversion? (Y/N): Yes"}),
            0)
      << dump();
  EXPECT_TRUE(dlg.exists);
  EXPECT_EQ(dlg.tmpname, "A:OLD.$$$");
  // Without VEK.CON the encipherment fails: the temporary file goes, the
  // old output stays as it was.
  EXPECT_GE(findrows({"File VEK.CON not found", aborted}), 0) << dump();
  EXPECT_FALSE(present("OLD.$$$"));
  EXPECT_EQ(get("OLD"), "old contents");
}

TEST_F(Dialogue, TemporaryFileWouldBeTheInput) {
  put("OUT.$$$.DAT", "the input");
  put("OUT.DAT", "the old output");
  pushkeys("\r\r\r");
  nameentry("OUT.$$$.DAT");
  nameentry("OUT.DAT");
  pushkeys("Y");
  EXPECT_FALSE(run());
  // Said as such, and the output prompt comes again.
  EXPECT_GE(findrows({"File \"A:OUT.$$$.DAT\" is the input file, choose another output file", "",
                      outprompt + "A:OUT.DAT" + std::string(23, '_')}),
            0)
      << dump();
  EXPECT_EQ(get("OUT.$$$.DAT"), "the input");
  EXPECT_EQ(get("OUT.DAT"), "the old output");
}

TEST_F(Dialogue, F3AndF4BringBackTheOfferedName) {
  put("IN", "data");
  pushkeys("\r\r\r");
  nameentry("MISSING");
  pushkeys("zzz");
  pushextended(scan::f4);  // accepts the name offered, A:MISSING
  nameentry("IN");
  pushkeys(clear + "OTHER");
  pushextended(scan::f3);  // back to the name offered, A:IN
  pushkeys("\rN");
  EXPECT_FALSE(run());
  EXPECT_EQ(countrows("File \"A:MISSING\" not found"), 2) << dump();
  EXPECT_GE(findrows({outprompt + "A:IN", "", "File \"A:IN\" already exists, erase it after conversion? (Y/N): No"}), 0)
      << dump();
  EXPECT_FALSE(present("OTHER"));
}

TEST_F(Dialogue, OutputIsADirectory) {
  put("IN", "data");
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  pushkeys("\r\r\r");
  nameentry("IN");
  nameentry("SUB");
  EXPECT_FALSE(run());
  EXPECT_GE(findrows({outprompt + "SUB", "", "Cannot open output file", "", outprompt + "A:SUB" + std::string(27, '_')}), 0)
      << dump();
  EXPECT_EQ(countrows("File \"A:SUB\" already exists, erase it after conversion? (Y/N):"), 0) << dump();
}

TEST_F(Dialogue, WipeAtExit) {
  put("KEYFILE", "file key\r\n");
  pushkeys(clear + "typed key\rN" + clear + "KEYFILE\rY");
  f2();
  pushkeys("Y");
  EXPECT_TRUE(run());
  ASSERT_EQ(dlg.keyrecall, "file key");
  wipeatexit();
  const auto blanks = [](std::string_view s) { return s.find_first_not_of(' ') == std::string::npos; };
  EXPECT_TRUE(blanks(dlg.keytext));
  EXPECT_GE(dlg.keytext.size(), keytextmax);
  EXPECT_TRUE(blanks(dlg.keyrecall));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cst.key), keylen), std::string(keylen, ' '));
  for (int j = 0; j < ngen; j++) EXPECT_EQ(cst.rs[j], 0) << j;
  for (int i = 1; i <= history.histcount; i++) EXPECT_TRUE(blanks(history.entries[i].entrytext)) << i;
  EXPECT_GE(history.histcount, 2);
}

// --- conversions, checked against the commands ---

const std::string trialkey = "Trial key 7";

int sh(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string progress(int64_t total) {
  char line[64];
  snprintf(line, sizeof line, "%8lld Bytes Processed", static_cast<long long>(total));
  return line;
}

std::vector<std::string> progresslines(size_t n) {
  std::vector<std::string> rows;
  for (size_t done = 0; done < n;) {
    done += std::min(n - done, blockbytes);
    rows.push_back(progress(static_cast<int64_t>(done)));
  }
  return rows;
}

std::vector<std::string> plus(std::vector<std::string> rows, const std::string& last) {
  rows.push_back(last);
  return rows;
}


#if defined(VEKN_PATH) && defined(VEKP_PATH)
constexpr bool havecommands = true;
const std::string vekn = VEKN_PATH, vekp = VEKP_PATH;
#else
constexpr bool havecommands = false;
const std::string vekn, vekp;
#endif

TEST_F(Dialogue, EncipheredFilesMatchTheCommands) {
  if (!havecommands) GTEST_SKIP() << "VEKN and VEKP are not part of this build";
  // The last two fill more than one chunk of the block loop, and more than its whole ring.
  for (size_t n : {size_t{1}, size_t{2}, size_t{16384}, size_t{16385}, size_t{40000}, size_t{17 * 16384 + 3},
                   size_t{65 * 16384 + 1}}) {
    SCOPED_TRACE(n);
    fresh();
    const std::string plain = sample(n, static_cast<unsigned>(n));
    put("PLAIN", plain);
    initentry(trialkey);
    conversion(trialkey, 'E', "PLAIN", "CIPHER");
    EXPECT_FALSE(run());
    EXPECT_GE(findrows({"Init VEK.CON", "File VEK.CON initialized successfully" + pausetext}), 0) << dump();
    EXPECT_GE(findrows(plus(progresslines(n), success)), 0) << dump();
    const std::string cipher = get("CIPHER"), con = get("VEK.CON");
    ASSERT_EQ(cipher.size(), n + 18);

    // The same encipherment by the command, from the same VEK.CON, gives the
    // same bytes and moves VEK.CON on to the same block.
    put("VEK.CON", cipher.substr(0, 18));
    ASSERT_EQ(sh(vekn + " '" + trialkey + "' PLAIN BYVEKN >/dev/null 2>&1"), 0);
    EXPECT_EQ(get("BYVEKN"), cipher);
    EXPECT_EQ(get("VEK.CON"), con);

    ASSERT_EQ(sh(vekn + " '" + trialkey + "' CIPHER BACKN D >/dev/null 2>&1"), 0);
    EXPECT_EQ(get("BACKN"), plain);
    ASSERT_EQ(sh(vekp + " '" + trialkey + "' D <CIPHER >BACKP 2>/dev/null"), 0);
    EXPECT_EQ(get("BACKP"), plain);
    for (const char* f : {"PLAIN", "CIPHER", "BYVEKN", "BACKN", "BACKP"}) std::filesystem::remove(f);
  }
}

// A progress line is shown only once its block is in the output: at each
// screen write, the output holds the 18-byte head and every byte the
// lines so far have counted.
std::string watchedoutput;
int64_t shownbeyondoutput = -1;  // the first count shown before its bytes were written
void checkprogressagainstoutput() {
  notewrite();
  for (const int r : {24, 25}) {
    const std::string row = trimmed(rowtext(r));
    if (!row.ends_with(" Bytes Processed") || shownbeyondoutput >= 0) continue;
    const int64_t count = std::stoll(row);
    struct stat st;
    if (stat(watchedoutput.c_str(), &st) != 0 || st.st_size < count + 18) shownbeyondoutput = count;
  }
}

TEST_F(Dialogue, ProgressLinesFollowTheWrites) {
  const size_t n = 40 * 16384 + 5;
  put("PLAIN", sample(n, 3));
  initentry(trialkey);
  conversion(trialkey, 'E', "PLAIN", "CIPHER");
  watchedoutput = "CIPHER";
  shownbeyondoutput = -1;
  screen.afterwrite = checkprogressagainstoutput;
  EXPECT_FALSE(run());
  EXPECT_GE(findrows(plus(progresslines(n), success)), 0) << dump();
  EXPECT_EQ(shownbeyondoutput, -1) << "a line counted bytes not yet in the output";
  EXPECT_EQ(get("CIPHER").size(), n + 18);
}

TEST_F(Dialogue, DeciphersWhatTheCommandsEnciphered) {
  if (!havecommands) GTEST_SKIP() << "VEKN and VEKP are not part of this build";
  for (size_t n : {size_t{1}, size_t{40000}}) {
    SCOPED_TRACE(n);
    fresh();
    const std::string plain = sample(n, 7);
    put("PLAIN", plain);
    ASSERT_EQ(sh(vekp + " '" + trialkey + "' I >/dev/null 2>&1"), 4) << "mode I ends with status 4";
    ASSERT_EQ(sh(vekn + " '" + trialkey + "' PLAIN BYVEKN >/dev/null 2>&1"), 0);
    ASSERT_EQ(sh(vekp + " '" + trialkey + "' <PLAIN >BYVEKP 2>/dev/null"), 0);
    const std::string con = get("VEK.CON");
    conversion(trialkey, 'D', "BYVEKN", "BACKN");
    conversion(trialkey, 'D', "BYVEKP", "BACKP");
    EXPECT_FALSE(run());
    EXPECT_EQ(get("BACKN"), plain);
    EXPECT_EQ(get("BACKP"), plain);
    EXPECT_EQ(countrows(success), 2) << dump();
    EXPECT_EQ(get("VEK.CON"), con) << "deciphering leaves VEK.CON alone";
    for (const char* f : {"PLAIN", "BYVEKN", "BYVEKP", "BACKN", "BACKP"}) std::filesystem::remove(f);
  }
}

// A key whose short key gives a zero seed is the one place where VekU and
// the commands part: VekU keeps the 0, the commands use 1.  From one
// VEK.CON the two kinds give different bodies, each deciphered only by its
// own kind.  (The first blocks of such a key, which mode I no longer
// writes, stay pinned in the engine's frozen vectors.)
TEST_F(Dialogue, ZeroSeedKeysEncipherApartFromTheCommands) {
  if (!havecommands) GTEST_SKIP() << "VEKN is not part of this build";
  const std::string zerokey = "abcdeP@@";  // rs[2] = 0
  const std::string plain = sample(20001, 9), con = sample(18, 4);
  put("PLAIN", plain);
  put("VEK.CON", con);
  fresh();
  conversion(zerokey, 'E', "PLAIN", "BYVEKU");
  EXPECT_FALSE(run());
  put("VEK.CON", con);
  ASSERT_EQ(sh(vekn + " '" + zerokey + "' PLAIN BYVEKN >/dev/null 2>&1"), 0);
  const std::string byveku = get("BYVEKU"), byvekn = get("BYVEKN");
  ASSERT_EQ(byveku.size(), plain.size() + 18);
  ASSERT_EQ(byvekn.size(), plain.size() + 18);
  EXPECT_EQ(byveku.substr(0, 18), con);
  EXPECT_EQ(byvekn.substr(0, 18), con);
  EXPECT_NE(byveku.substr(18), byvekn.substr(18));

  fresh();
  conversion(zerokey, 'D', "BYVEKU", "UBYU");
  conversion(zerokey, 'D', "BYVEKN", "UBYN");
  EXPECT_FALSE(run());
  EXPECT_EQ(get("UBYU"), plain) << "VekU deciphers its own";
  EXPECT_NE(get("UBYN"), plain) << "VekU must not decipher the commands' file";
  ASSERT_EQ(sh(vekn + " '" + zerokey + "' BYVEKN NBYN D >/dev/null 2>&1"), 0);
  ASSERT_EQ(sh(vekn + " '" + zerokey + "' BYVEKU NBYU D >/dev/null 2>&1"), 0);
  EXPECT_EQ(get("NBYN"), plain) << "VEKN deciphers its own";
  EXPECT_NE(get("NBYU"), plain) << "VEKN must not decipher VekU's file";
}

TEST_F(Dialogue, InputsTooShortToDecipher) {
  const struct {
    size_t n;
    std::string message;
  } cases[] = {{18, "File \"A:SHORT\" is too short for an enciphered file"},
               {17, "Unable to read 1st record of input file"},
               {1, "Unable to read 1st record of input file"}};
  for (const auto& c : cases) {
    fresh();
    std::filesystem::remove("OUT");
    put("SHORT", sample(c.n, 3));
    conversion(trialkey, 'D', "SHORT", "OUT");
    EXPECT_FALSE(run());
    EXPECT_GE(findrows({c.message, aborted}), 0) << c.n << dump();
    EXPECT_EQ(countrows(progress(0)), 0);
    EXPECT_TRUE(present("OUT")) << "a new output stays, empty";
    EXPECT_EQ(get("OUT"), "");
  }
}

TEST_F(Dialogue, VekconMustBeEighteenBytes) {
  const struct {
    int size;  // -1: missing
    std::string message;
  } cases[] = {{-1, "File VEK.CON not found"}, {17, "File VEK.CON not of proper length"},
               {19, "File VEK.CON not of proper length"}, {0, "File VEK.CON not of proper length"}};
  for (const auto& c : cases) {
    fresh();
    std::filesystem::remove("VEK.CON");
    std::filesystem::remove("NEW");
    const std::string con = sample(c.size < 0 ? 0 : static_cast<size_t>(c.size), 5);
    if (c.size >= 0) put("VEK.CON", con);
    put("IN", "some data");
    put("OLD", "old contents");
    conversion(trialkey, 'E', "IN", "NEW");
    conversion(trialkey, 'E', "IN", "OLD", true);
    EXPECT_FALSE(run());
    EXPECT_EQ(findrows({c.message, aborted}), findrows({c.message, aborted})) << dump();
    EXPECT_EQ(countrows(c.message), 2) << dump();
    EXPECT_EQ(countrows(aborted), 2) << dump();
    EXPECT_EQ(countrows(progress(9)), 0) << dump();
    EXPECT_EQ(get("NEW"), "") << "a new output stays, empty";
    EXPECT_EQ(get("OLD"), "old contents");
    EXPECT_FALSE(present("OLD.$$$"));
    EXPECT_EQ(present("VEK.CON"), c.size >= 0);
    EXPECT_EQ(get("VEK.CON"), con);
  }
}

TEST_F(Dialogue, EachEnciphermentStartsFromTheNextBlock) {
  put("A", sample(5000, 1));
  put("B", sample(5000, 1));  // the same data: only the block tells the files apart
  initentry(trialkey);
  conversion(trialkey, 'E', "A", "CA");
  conversion(trialkey, 'D', "CA", "BACKA");
  conversion(trialkey, 'E', "B", "CB");
  EXPECT_FALSE(run());
  EXPECT_EQ(countrows(success), 3) << dump();
  const std::string ca = get("CA"), cb = get("CB");
  ASSERT_EQ(ca.size(), 5018u);
  ASSERT_EQ(cb.size(), 5018u);
  EXPECT_NE(ca.substr(0, 18), cb.substr(0, 18));
  EXPECT_NE(ca.substr(18), cb.substr(18));
  EXPECT_EQ(get("BACKA"), get("A"));

  // The first encipherment starts from the block mode I drew, which is not
  // the key's own first block; the block of the second is the one the
  // first left in VEK.CON: the decipherment between them did not touch it.
  cipherstate st;
  std::string text = trialkey;
  standard(reinterpret_cast<uint8_t*>(text.data()), text.size());
  makekey(st, reinterpret_cast<uint8_t*>(text.data()), text.size(), keyform::interactive);
  convkey(st, keyform::interactive);
  uint8_t first[conbytes], second[conbytes];
  putblock(makecon(st, st.rs), first);
  EXPECT_NE(ca.substr(0, 18), std::string(reinterpret_cast<char*>(first), 18));
  memcpy(first, ca.data(), conbytes);
  initpool(st, getblock(first));
  std::string body = get("A");
  convbuf(st, reinterpret_cast<uint8_t*>(body.data()), body.size());
  EXPECT_EQ(ca.substr(18), body);
  putblock(makecon(st, st.rc), second);
  EXPECT_EQ(cb.substr(0, 18), std::string(reinterpret_cast<char*>(second), 18));
}

TEST_F(Dialogue, ModeI) {
  if (!havecommands) GTEST_SKIP() << "VEKP is not part of this build";
  // Without VEK.CON it is created; an existing one of any size is replaced.
  initentry(trialkey);
  EXPECT_FALSE(run());
  EXPECT_GE(findrows({"Init VEK.CON", "File VEK.CON initialized successfully" + pausetext}), 0) << dump();
  const std::string first = get("VEK.CON");
  ASSERT_EQ(first.size(), 18u);
  // Each program's mode I, like each pass's, starts a chain of its own.
  std::filesystem::create_directory("CMD");
  ASSERT_EQ(sh("cd CMD && " + vekp + " '" + trialkey + "' I >/dev/null 2>&1"), 4);
  EXPECT_EQ(get("CMD/VEK.CON").size(), 18u);
  EXPECT_NE(get("CMD/VEK.CON"), first);

  put("VEK.CON", "short");
  fresh();
  put("IN", "x");
  initentry(trialkey);
  // A pass in mode I leaves the names alone: the next input prompt offers
  // the output of the conversion before it.
  conversion(trialkey, 'E', "IN", "B:OUT");
  initentry(trialkey);
  keyentry(trialkey);
  pushkeys("E");
  EXPECT_FALSE(run());
  EXPECT_EQ(countrows("File VEK.CON initialized successfully" + pausetext), 2) << dump();
  // The second pass in mode I replaced the block the encipherment left.
  const std::string made = get("VEK.CON");
  ASSERT_EQ(made.size(), 18u);
  EXPECT_NE(made, first);
  EXPECT_NE(get("OUT").substr(0, 18), made);
  EXPECT_EQ(trimmed(rowtext(25)), inprompt + " B:OUT" + std::string(27, '_'));
}

TEST_F(Dialogue, InPlaceAndReplacedOutputs) {
  if (!havecommands) GTEST_SKIP() << "VEKN is not part of this build";
  const std::string plain = sample(20000, 9);
  put("DATA", plain);
  put("OLD", "old contents");
  initentry(trialkey);
  conversion(trialkey, 'E', "DATA", "DATA", true);
  conversion(trialkey, 'E', "OLD", "OLD", true);
  EXPECT_FALSE(run());
  EXPECT_EQ(countrows(success), 2) << dump();
  EXPECT_GE(findrows({"File \"A:DATA\" already exists, erase it after conversion? (Y/N): Yes"}), 0) << dump();
  EXPECT_EQ(get("DATA").size(), 20018u);
  EXPECT_FALSE(present("DATA.$$$"));
  EXPECT_FALSE(present("OLD.$$$"));
  ASSERT_EQ(sh(vekn + " '" + trialkey + "' DATA BACK D >/dev/null 2>&1"), 0);
  EXPECT_EQ(get("BACK"), plain);
  ASSERT_EQ(sh(vekn + " '" + trialkey + "' OLD BACKOLD D >/dev/null 2>&1"), 0);
  EXPECT_EQ(get("BACKOLD"), "old contents");

  // And back in place.
  fresh();
  conversion(trialkey, 'D', "DATA", "DATA", true);
  EXPECT_FALSE(run());
  EXPECT_EQ(get("DATA"), plain);
}

TEST_F(Dialogue, AFailedWriteMovesVekconOn) {
  put("IN", sample(40000, 4));
  initentry(trialkey);
  EXPECT_FALSE(run());
  const std::string con = get("VEK.CON");
  fresh();
  conversion(trialkey, 'E', "IN", "OUT");
  // Files may grow to 20000 bytes: the second block cannot be written.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 20000;
  auto oldhandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ended = run();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldhandler);
  EXPECT_FALSE(ended);
  EXPECT_GE(findrows({progress(16384), "Unable to write output file", progress(32768), aborted}), 0) << dump();
  // The output keeps what was enciphered from the block; the next
  // encipherment must not start its keystream from it again.
  EXPECT_EQ(get("OUT").substr(0, 18), con);
  const std::string next = get("VEK.CON");
  EXPECT_EQ(next.size(), 18u);
  EXPECT_NE(next, con);
}

// VEK.CON that cannot be moved on stops an encipherment before its
// output gets a byte: a new output stays empty, an existing one keeps its
// content, VEK.CON keeps its block.
TEST_F(Dialogue, VekconThatCannotMoveOnStopsTheEncipherment) {
  put("IN", sample(3000, 6));
  put("OLD", "old contents");
  initentry(trialkey);
  EXPECT_FALSE(run());
  const std::string con = get("VEK.CON");
  // The temporary name of the replacement is taken by a directory.
  const std::string blocker = "VEK.CON." + std::to_string(getpid()) + ".tmp";
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  std::filesystem::create_directory(blocker + "/inside");
  fresh();
  conversion(trialkey, 'E', "IN", "NEW");
  conversion(trialkey, 'E', "IN", "OLD", true);
  EXPECT_FALSE(run());
  const std::string closing = "File VEK.CON update AbortedFile conversion Aborted" + pausetext;
  EXPECT_GE(findrows({"Can not open file VEK.CON", closing}), 0) << dump();
  EXPECT_EQ(countrows(closing), 2) << dump();
  EXPECT_EQ(countrows(progress(3000)), 0) << dump();
  EXPECT_EQ(get("NEW"), "");
  EXPECT_EQ(get("OLD"), "old contents");
  EXPECT_FALSE(present("OLD.$$$"));
  EXPECT_EQ(get("VEK.CON"), con);
  std::filesystem::remove_all(blocker);
}

// The input shrinks after it was chosen: the read of a block comes up short.
std::string shrinkname;
void shrinkatoutputprompt() {
  notewrite();
  if (!shrinkname.empty() && rowtext(25).starts_with("Default Drive = A:  Enter name of Output file:")) {
    std::filesystem::resize_file(shrinkname, 100);
    shrinkname.clear();
  }
}

TEST_F(Dialogue, InputReadFails) {
  put("IN", sample(40000, 2));
  initentry(trialkey);
  conversion(trialkey, 'E', "IN", "OUT");
  put("IN2", sample(40000, 2));
  conversion(trialkey, 'D', "IN2", "OUT2");
  shrinkname = "IN";
  screen.afterwrite = shrinkatoutputprompt;
  EXPECT_FALSE(run());
  const std::string con = get("VEK.CON");
  EXPECT_GE(findrows({"Unable to read input file", progress(0), aborted}), 0) << dump();
  EXPECT_EQ(get("OUT").size(), 18u) << "the head alone was written";
  // VEK.CON moved on before the head was written.
  EXPECT_EQ(con.size(), 18u);
  EXPECT_NE(get("OUT"), con);

  // Deciphering a file that shrinks after its first block was read.
  fresh();
  shrinkname = "IN2";
  conversion(trialkey, 'D', "IN2", "OUT2", true);
  EXPECT_FALSE(run());
  EXPECT_GE(findrows({"Unable to read input file", progress(0), aborted}), 0) << dump();
  EXPECT_EQ(get("VEK.CON"), con);
  EXPECT_FALSE(present("OUT2.$$$"));
  EXPECT_EQ(get("OUT2").size(), 40000u - 18) << "the old output stays";
}

// Sizes and counts into which a file's size flows are 64-bit: a file of
// more than 4 GiB converts whole.  It writes 10 GiB, so it runs only when
// VEK_LARGE_TESTS is set.
TEST_F(Dialogue, FiveGibibytes) {
  if (!getenv("VEK_LARGE_TESTS")) GTEST_SKIP() << "set VEK_LARGE_TESTS=1 to convert a 5 GiB file";
  if (!havecommands) GTEST_SKIP() << "VEKN is not part of this build";
  const int64_t n = (int64_t{5} << 30) + 1;
  {
    std::ofstream("BIG").put('\0');
  }
  std::filesystem::resize_file("BIG", static_cast<uintmax_t>(n));  // zeros, sparse
  screen.afterwrite = nullptr;  // no transcript of 327681 progress lines
  initentry(trialkey);
  conversion(trialkey, 'E', "BIG", "CIPHER");
  EXPECT_FALSE(run());
  EXPECT_EQ(std::filesystem::file_size("CIPHER"), static_cast<uintmax_t>(n + 18));
  EXPECT_EQ(trimmed(rowtext(18)), progress(n - 1));
  EXPECT_EQ(trimmed(rowtext(19)), progress(n));
  EXPECT_EQ(trimmed(rowtext(20)), success);
  std::filesystem::remove("BIG");
  ASSERT_EQ(sh(vekn + " '" + trialkey + "' CIPHER BACK D >/dev/null 2>&1"), 0);
  std::filesystem::remove("CIPHER");
  std::ifstream back("BACK", std::ios::binary);
  std::vector<char> chunk(1 << 20);
  int64_t seen = 0;
  bool zeros = true;
  while (back.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || back.gcount() > 0) {
    for (std::streamsize i = 0; i < back.gcount(); i++) zeros = zeros && chunk[static_cast<size_t>(i)] == 0;
    seen += back.gcount();
  }
  EXPECT_EQ(seen, n);
  EXPECT_TRUE(zeros);
}

}  // namespace
