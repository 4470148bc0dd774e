// VekU end to end: the real program on an 80 x 25 pseudo-terminal, its
// screen read back through a terminal emulator.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/tempdir.h"
#include "testing/vtermharness.h"

namespace {

void put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct VekUtest : ::testing::Test {
  vektest::tempdir tmp{"veku"};
  const std::string dir = tmp.path;
  vtsession t;

  void TearDown() override { vtclose(t); }

  bool rowstarts(int row, std::string_view text) { return vtrowtext(t, row).starts_with(text); }
  // Waits until the row begins with the text.
  bool waitrow(int row, std::string_view text) {
    return vtwaitfor(t, [&] { return rowstarts(row, text); });
  }

  void start() {
    ASSERT_TRUE(vtstart(t, {VEKU_PATH}, dir)) << t.error;
    // The key field is drawn to its last cell and the cursor waits at its start.
    ASSERT_TRUE(vtwaitfor(t, [&] {
      return rowstarts(24, "Or a key file name (F1 for help, F2 to Exit)") && vtcellat(t, 72, 25).ch != U' ' &&
             vtcursorcol(t) == 1 && vtcursorrow(t) == 25;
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

  void convertfile(char mode, const std::string& in, const std::string& out) {
    vtsend(t, std::string(1, mode));
    ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Input file:")) << vtdump(t);
    vtsend(t, "\x19" + in + "\r");
    ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Output file:")) << vtdump(t);
    vtsend(t, "\x19" + out + "\r");
    ASSERT_TRUE(waitrow(24, "File converted successfully, hit any key to continue ...")) << vtdump(t);
    vtsend(t, " ");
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

TEST_F(VekUtest, enciphersdeciphersandquits) {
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
}

TEST_F(VekUtest, helpandhistoryinthekeyfield) {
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
  ASSERT_TRUE(vtwaitfor(t, restored)) << vtdump(t);
  EXPECT_EQ(vtcursorcol(t), 1);
  EXPECT_EQ(vtcursorrow(t), 25);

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

TEST_F(VekUtest, exitstatusiszeroafterfailedconversions) {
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

// Ctrl-Break in the middle of an encipherment ends VekU at once; the
// partial output stays, so its block must already be spent.
TEST_F(VekUtest, breakduringencipherment) {
  {
    std::ofstream(dir + "/BIG").put('\0');
  }
  std::filesystem::resize_file(dir + "/BIG", uintmax_t{2} << 30);
  start();
  givekey("\x19" "break key\r");
  vtsend(t, "i");
  ASSERT_TRUE(waitrow(24, "File VEK.CON initialized successfully")) << vtdump(t);
  const std::string first = get(dir + "/VEK.CON");
  vtsend(t, " ");
  givekey("\r");
  vtsend(t, "e");
  ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Input file:")) << vtdump(t);
  vtsend(t, "\x19" "BIG\r");
  ASSERT_TRUE(waitrow(25, "Default Drive = A:  Enter name of Output file:")) << vtdump(t);
  vtsend(t, "\x19" "CIPHER\r");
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

TEST_F(VekUtest, needsaterminal) {
  const std::string err = dir + "/err";
  const int status = std::system((std::string(VEKU_PATH) + " </dev/null >/dev/null 2>" + err).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_TRUE(get(err).starts_with("VekU: ")) << get(err);
}

}  // namespace
