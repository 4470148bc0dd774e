#include "platform/keydecode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string decode(std::string_view in, bool final, size_t* used = nullptr, keydecoder* state = nullptr) {
  keyqueue out;
  keydecoder fresh;
  const size_t n = decodekeys(state ? *state : fresh, reinterpret_cast<const uint8_t*>(in.data()), in.size(), final, out);
  if (used) *used = n;
  return std::string(out.begin(), out.end());
}

std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

// Feeds the stream in pieces the way the terminal source does: undecoded
// bytes stay in front of the next piece; the last call is final.
std::string decodeinpieces(std::string_view in, const std::vector<size_t>& cuts) {
  std::string pending, out;
  keydecoder state;
  size_t at = 0;
  for (size_t cut : cuts) {
    pending += in.substr(at, cut - at);
    at = cut;
    size_t used = 0;
    out += decode(pending, false, &used, &state);
    pending.erase(0, used);
  }
  pending += in.substr(at);
  size_t used = 0;
  out += decode(pending, true, &used, &state);
  EXPECT_EQ(used, pending.size());
  return out;
}

struct keycase {
  std::string_view in;
  std::string out;
};

TEST(KeyDecode, TerminalSequencesBecomePcKeys) {
  const keycase cases[] = {
      // cursor keys, normal and application mode
      {"\x1b[A", ext(72)}, {"\x1b[B", ext(80)}, {"\x1b[C", ext(77)}, {"\x1b[D", ext(75)},
      {"\x1bOA", ext(72)}, {"\x1bOB", ext(80)}, {"\x1bOC", ext(77)}, {"\x1bOD", ext(75)},
      {"\x1b[H", ext(71)}, {"\x1b[F", ext(79)}, {"\x1bOH", ext(71)}, {"\x1bOF", ext(79)},
      {"\x1b[1~", ext(71)}, {"\x1b[4~", ext(79)}, {"\x1b[7~", ext(71)}, {"\x1b[8~", ext(79)},
      {"\x1b[2~", ext(82)}, {"\x1b[3~", ext(83)}, {"\x1b[5~", ext(73)}, {"\x1b[6~", ext(81)},
      // function keys: xterm, vt220, Linux console
      {"\x1bOP", ext(59)}, {"\x1bOQ", ext(60)}, {"\x1bOR", ext(61)}, {"\x1bOS", ext(62)},
      {"\x1b[11~", ext(59)}, {"\x1b[12~", ext(60)}, {"\x1b[13~", ext(61)}, {"\x1b[14~", ext(62)},
      {"\x1b[15~", ext(63)}, {"\x1b[17~", ext(64)}, {"\x1b[18~", ext(65)}, {"\x1b[19~", ext(66)},
      {"\x1b[20~", ext(67)}, {"\x1b[21~", ext(68)}, {"\x1b[23~", ext(133)}, {"\x1b[24~", ext(134)},
      {"\x1b[[A", ext(59)}, {"\x1b[[B", ext(60)}, {"\x1b[[C", ext(61)}, {"\x1b[[D", ext(62)}, {"\x1b[[E", ext(63)},
      // modifiers ";m": 2 Shift, 3 Alt, 5 Ctrl
      {"\x1b[1;5D", ext(115)}, {"\x1b[1;5C", ext(116)}, {"\x1b[1;5H", ext(119)}, {"\x1b[1;5F", ext(117)},
      {"\x1b[6;5~", ext(118)}, {"\x1b[5;5~", ext(132)}, {"\x1b[1;2A", ext(72)}, {"\x1b[1;3A", ext(152)},
      {"\x1b[1;5P", ext(94)}, {"\x1b[1;2Q", ext(85)}, {"\x1b[21;5~", ext(103)}, {"\x1b[15;3~", ext(108)},
      {"\x1bO5D", ext(115)},
      // rxvt forms
      {"\x1bOd", ext(115)}, {"\x1bOc", ext(116)}, {"\x1b[7^", ext(119)}, {"\x1b[8^", ext(117)},
      {"\x1b[a", ext(72)}, {"\x1b[3$", ext(83)},
      // Enter, Ctrl+Enter, Ctrl+J, Backspace, Tab, ESC
      {"\r", "\r"}, {"\n", "\n"}, {"\x1b[13;5u", "\n"}, {"\x1b[27;5;13~", "\n"}, {"\x1b[13u", "\r"},
      {"\x7f", "\b"}, {"\b", "\b"}, {"\x1b[127;5u", "\x7f"}, {"\t", "\t"}, {"\x1b[Z", ext(15)},
      {"\x1b[97;5u", "\x01"}, {"\x1b[99;5u", "\x03"}, {"\x1b[27u", "\x1b"}, {"\x1b[252u", "\x81"},
      {"\x1b[64;5u", ext(3)}, {"\x1b[64;6u", ext(3)}, {"\x1b[32;5u", ext(3)},
      {"\x1bOM", "\r"}, {"\x1bOp\x1bOy\x1bOk", "09+"},
      // Ctrl letters and other bytes pass as they are; NUL is the PC's Ctrl+2
      {"\x01\x03\x11\x13\x16\x1a\x1c\x1f", "\x01\x03\x11\x13\x16\x1a\x1c\x1f"},
      {std::string_view("\0", 1), ext(3)},
      // Alt with a key
      {"\x1bq", ext(16)}, {"\x1bM", ext(50)}, {"\x1b" "1", ext(120)}, {"\x1b" "0", ext(129)},
      {"\x1b\x7f", ext(14)}, {"\x1b\r", ext(28)},
      // ESC alone, doubled, and before something that is no sequence
      {"\x1b", "\x1b"}, {"\x1b\x1b", "\x1b\x1b"}, {"\x1b\x1b[A", "\x1b" + ext(72)}, {"\x1b!", "\x1b!"},
      {"\x1b[", ext(26)}, {"\x1bO", ext(24)},
      // UTF-8 text: its code page 437 byte, or nothing
      {"\xc3\xbc", "\x81"}, {"\xc3\xa9", "\x82"}, {"\xc3\x9f", "\xe1"}, {"\xe2\x95\x94", "\xc9"},
      {"\xc2\xa0", "\xff"}, {"\xce\xb2", "\xe1"},
      {"\xe2\x82\xac", ""}, {"\xe6\x97\xa5", ""}, {"\xf0\x9f\x98\x80", ""}, {"\xe2\x98\xba", ""},
      {"a\xc3\xbc" "b", "a\x81" "b"},
      // broken UTF-8 loses only its own bytes
      {"\x81", ""}, {"\xc3", ""}, {"\xc3" "a", "a"}, {"\xe2\x82" "b", "b"}, {"\xc0\xaf", ""},
      {"\xe0\x80\xaf", ""}, {"\xed\xa0\x80", ""}, {"\xf5\x80\x80\x80", ""}, {"\xff\xfe", ""},
      // unknown and foreign sequences vanish whole
      {"\x1b[99~x", "x"}, {"\x1b[<0;10;5Mx", "x"}, {"\x1b[?1;2cx", "x"}, {"\x1b[1 qx", "x"},
      {"\x1b[200~", ""}, {"\x1b[1;5", ""}, {"\x1b[\x03", "\x03"}, {"\x1b[1\xc3\xbc", "\x81"},
      {"\x1b[[", ""}, {"\x1b[[Zx", "x"}, {"\x1bOz", ""},
      // several keys in one read
      {"ab\x1b[Acd\x1bOP\r", "ab" + ext(72) + "cd" + ext(59) + "\r"},
  };
  for (const keycase& c : cases) {
    size_t used = 0;
    EXPECT_EQ(decode(c.in, true, &used), c.out) << "input " << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(used, c.in.size());
  }
}

// Pasted characters as the keyboard queue marks them.
std::string pasted(std::string_view text) {
  std::string s;
  for (char c : text) s += ext(scan::pasted) + c;
  return s;
}

TEST(KeyDecode, BracketedPasteGivesPrintableTextOnly) {
  const keycase cases[] = {
      {"\x1b[200~first line\rsecond\r\nthird\r\x1b[201~", pasted("first linesecondthird")},
      {"a\x1b[200~b\x1b[201~c", "a" + pasted("b") + "c"},
      // control codes, ESC and the keys they would start, characters beyond ASCII
      {"\x1b[200~x\x03\x1a\x08\x7f\t\x1b\xc3\xbc\xe2\x95\x9dy\x1b[201~", pasted("xy")},
      {"\x1b[200~\x1b[A\x1b[201~", pasted("[A")},
      // an end mark without a start is no key; a paste that never ends takes all
      {"\x1b[201~z", "z"},
      {"\x1b[200~\rn\r", pasted("n")},
  };
  for (const keycase& c : cases) {
    size_t used = 0;
    EXPECT_EQ(decode(c.in, true, &used), c.out) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(used, c.in.size());
    // Read in pieces, cut anywhere, a paste gives the same.
    for (size_t cut = 1; cut < c.in.size(); cut++)
      EXPECT_EQ(decodeinpieces(c.in, {cut}), c.out) << testing::PrintToString(std::string(c.in)) << " cut at " << cut;
  }
}

// A slow line can cut a paste's marks with a pause longer than the wait
// that tells ESC alone from a sequence.  From ESC [ 2 on (ESC alone is the
// Escape key, ESC [ is Alt+[) a cut start mark still opens the paste, and a
// cut end mark still closes it, so keys after it act again.
TEST(KeyDecode, PasteMarksCutByTheWaitStillCount) {
  const std::string_view in = "\x1b[200~ab\r\x1b[201~c\x1b[A";
  const std::string want = pasted("ab") + "c" + ext(72);
  // Cuts up to the c: a cut inside the cursor key is ESC or Alt+[, as ever.
  for (size_t cut = 3; cut <= in.find('c') + 1; cut++) {
    keydecoder state;
    size_t used = 0;
    std::string out = decode(in.substr(0, cut), true, &used, &state);
    EXPECT_EQ(used, cut);
    out += decode(in.substr(cut), true, &used, &state);
    EXPECT_EQ(used, in.size() - cut);
    EXPECT_EQ(out, want) << "cut at " << cut;
  }
  // A cut start mark that does not go on is no paste: what follows acts.
  keydecoder state;
  std::string out = decode("\x1b[2", true, nullptr, &state);
  out += decode("~x\r", true, nullptr, &state);
  EXPECT_EQ(out, "~x\r");
}

TEST(KeyDecode, CutOffPiecesWaitUnlessFinal) {
  const struct {
    std::string_view in;
    size_t used;      // when more may follow
    std::string out;  // so far
  } cases[] = {
      {"\x1b", 0, ""},           {"\x1b[", 0, ""},          {"\x1b[1;5", 0, ""},
      {"\x1bO", 0, ""},          {"\x1b[[", 0, ""},         {"a\x1b", 1, "a"},
      {"\xc3", 0, ""},           {"\xe2\x95", 0, ""},       {"ab\xf0\x9f\x98", 2, "ab"},
      {"\x1b[A\x1b[1", 3, ext(72)},
  };
  for (const auto& c : cases) {
    size_t used = 99;
    EXPECT_EQ(decode(c.in, false, &used), c.out) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(used, c.used) << testing::PrintToString(std::string(c.in));
  }
}

TEST(KeyDecode, OverlongSequenceIsDroppedInsteadOfWaitedFor) {
  std::string in = "\x1b[";
  in.append(maxkeysequence - 2, '1');
  size_t used = 0;
  EXPECT_EQ(decode(in, false, &used), "");
  EXPECT_EQ(used, in.size());
  // What follows it is read on its own, however the bytes were split.
  EXPECT_EQ(decode(in + "1~z", true), "1~z");
  EXPECT_EQ(decodeinpieces(in + "1~z", {in.size() - 1}), "1~z");
}

TEST(KeyDecode, PiecesGiveTheSameKeysAsOneRead) {
  const std::string stream =
      "ab\x1b[A\x1b[1;5C\xc3\xbc\x1bOP\x1b[[E\x1b[13;5u\x7f\r\xe2\x95\x94\x1b[27;5;13~z\x1b[21~" "\x1b[1;5F";
  const std::string whole = decode(stream, true);
  for (size_t cut = 1; cut < stream.size(); cut++)
    EXPECT_EQ(decodeinpieces(stream, {cut}), whole) << "cut at " << cut;
  std::vector<size_t> every;
  for (size_t cut = 1; cut < stream.size(); cut++) every.push_back(cut);
  EXPECT_EQ(decodeinpieces(stream, every), whole);
}

TEST(KeyDecode, AnyBytesGiveWellFormedKeys) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 9), len(1, 40);
  const std::string_view alphabet = "\x1b[O;~15uA\xc3\xbc\xe2\x95";
  for (int round = 0; round < 2000; round++) {
    std::string in;
    const int n = len(rng);
    for (int i = 0; i < n; i++)
      in += pick(rng) < 6 ? alphabet[static_cast<size_t>(byte(rng)) % alphabet.size()] : static_cast<char>(byte(rng));
    size_t used = 0;
    const std::string out = decode(in, true, &used);
    ASSERT_EQ(used, in.size());
    // Every zero byte is followed by a scan code; nothing is left dangling.
    for (size_t i = 0; i < out.size(); i++)
      if (out[i] == '\0') {
        ASSERT_LT(i + 1, out.size()) << testing::PrintToString(in);
        ASSERT_NE(out[i + 1], '\0') << testing::PrintToString(in);
        i++;
      }
    EXPECT_EQ(decodeinpieces(in, {in.size() / 2}), out) << testing::PrintToString(in);
  }
}

}  // namespace
