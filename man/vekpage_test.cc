// The format page vek(5) against the cipher core: every worked vector in
// its EXAMPLES and every row of its table of generators is read from the
// page's source and recomputed, and its shell example is run with the
// programs, so the page cannot drift from the code (which the frozen
// vectors of cipher/frozen_test.cc pin in turn).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/generators.h"
#include "cipher/layout.h"
#include "testing/tempdir.h"

namespace {

using bytes = std::vector<uint8_t>;

std::vector<std::string> pagelines() {
  std::ifstream in(VEK_FORMAT_PAGE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text a line of the page shows, for the few escapes a literal display
// needs; an escape not known here fails the test that reads it.
std::string shown(const std::string& src, std::string& bad) {
  static const std::pair<const char*, const char*> escapes[] = {
      {"\\(ha", "^"}, {"\\(aq", "'"}, {"\\(ga", "`"}, {"\\(ti", "~"}, {"\\-", "-"}, {"\\e", "\\"}, {"\\&", ""}};
  std::string out;
  for (size_t i = 0; i < src.size();) {
    if (src[i] != '\\') {
      out += src[i++];
      continue;
    }
    bool known = false;
    for (const auto& [esc, text] : escapes) {
      if (src.compare(i, std::char_traits<char>::length(esc), esc) == 0) {
        out += text;
        i += std::char_traits<char>::length(esc);
        known = true;
        break;
      }
    }
    if (!known) {
      bad = src;
      out += src[i++];
    }
  }
  return out;
}

// One literal display of EXAMPLES: its labelled lines ("key text", "seeds",
// ...), and the hex dump of a "file" line with the lines that continue it.
struct display {
  std::map<std::string, std::string> fields;
  std::vector<std::pair<size_t, std::string>> dump;  // offset, bytes
  std::string bad;                                   // a line with an unknown escape
};

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The literal displays of EXAMPLES, each as the lines it shows, and a
// line of it with an escape not known here.
struct literal {
  std::vector<std::string> lines;
  std::string bad;
};

std::vector<literal> exampleliterals() {
  std::vector<literal> out;
  bool examples = false, inside = false;
  for (const std::string& line : pagelines()) {
    if (line.starts_with(".Sh ")) examples = line == ".Sh EXAMPLES";
    if (!examples) continue;
    if (line.starts_with(".Bd -literal")) {
      inside = true;
      out.emplace_back();
    } else if (line == ".Ed") {
      inside = false;
    } else if (inside) {
      out.back().lines.push_back(shown(line, out.back().bad));
    }
  }
  return out;
}

std::vector<display> exampledisplays() {
  std::vector<display> out;
  for (const literal& l : exampleliterals()) {
    display& d = out.emplace_back();
    d.bad = l.bad;
    for (const std::string& text : l.lines) {
      // A shell example shows commands, not vectors.
      if (text.starts_with("$ ")) d.fields["shell"] = text;
      if (d.fields.contains("shell")) continue;
      if (text.starts_with(" ")) {
        // A continuation of the dump: offset, two blanks, bytes.
        const std::string t = trim(text);
        d.dump.emplace_back(std::stoul(t.substr(0, 4), nullptr, 16), trim(t.substr(4)));
        continue;
      }
      const size_t gap = text.find("  ");
      std::string label = gap == std::string::npos ? text : text.substr(0, gap);
      std::string value = gap == std::string::npos ? "" : trim(text.substr(gap));
      if (label == "file") {
        d.dump.emplace_back(std::stoul(value.substr(0, 4), nullptr, 16), trim(value.substr(4)));
        value.clear();
      }
      d.fields[label] = value;
    }
  }
  return out;
}

// A key text or plain text is shown between double quotes.
std::string unquoted(const std::string& v) {
  EXPECT_TRUE(v.size() >= 2 && v.front() == '"' && v.back() == '"') << v;
  return v.size() >= 2 ? v.substr(1, v.size() - 2) : v;
}

bytes hexbytes(const std::string& v) {
  bytes b;
  std::istringstream in(v);
  for (std::string h; in >> h;) {
    EXPECT_EQ(h.size(), 2u) << v;
    b.push_back(static_cast<uint8_t>(std::stoul(h, nullptr, 16)));
  }
  return b;
}

std::vector<uint16_t> words(const std::string& v) {
  std::vector<uint16_t> w;
  std::istringstream in(v);
  for (unsigned long x; in >> x;) w.push_back(static_cast<uint16_t>(x));
  return w;
}

cipherstate keyed(const std::string& text, keyform form, std::string* standardform = nullptr) {
  cipherstate st;
  bytes t(text.begin(), text.end());
  standard(t.data(), t.size());
  if (standardform != nullptr) *standardform = std::string(t.begin(), t.end());
  makekey(st, t.data(), t.size(), form);
  convkey(st, form);
  return st;
}

bytes blockbytesof(const conblock& b) {
  bytes out(conbytes);
  putblock(b, out.data());
  return out;
}

}  // namespace

TEST(FormatPage, KeyVectorsAgreeWithTheCore) {
  int vectors = 0, folded = 0, zeroseed = 0;
  for (const display& d : exampledisplays()) {
    if (!d.fields.contains("short key")) continue;
    vectors++;
    EXPECT_EQ(d.bad, "") << "unknown escape";
    const std::string text = unquoted(d.fields.at("key text"));
    SCOPED_TRACE("key text \"" + text + "\"");
    if (text.size() > keylen) folded++;

    std::string form;
    cipherstate cmd = keyed(text, keyform::command, &form);
    EXPECT_EQ(d.fields.at("standard form"), form);
    EXPECT_EQ(d.fields.at("short key"), std::string(reinterpret_cast<const char*>(cmd.key), keylen));
    EXPECT_EQ(words(d.fields.at("seeds")), std::vector<uint16_t>(cmd.rs, cmd.rs + ngen));
    EXPECT_EQ(hexbytes(d.fields.at("first block")), blockbytesof(makecon(cmd, cmd.rs)));

    // Without lines of its own VekU has the same seeds and block.
    cipherstate inter = keyed(text, keyform::interactive);
    const std::string seeds = d.fields.contains("VekU seeds") ? "VekU seeds" : "seeds";
    const std::string block = d.fields.contains("VekU block") ? "VekU block" : "first block";
    if (seeds != "seeds") zeroseed++;
    EXPECT_EQ(words(d.fields.at(seeds)), std::vector<uint16_t>(inter.rs, inter.rs + ngen));
    EXPECT_EQ(hexbytes(d.fields.at(block)), blockbytesof(makecon(inter, inter.rs)));
  }
  // What the page promises to show: a folded key and one with a zero seed.
  EXPECT_GE(vectors, 2);
  EXPECT_GE(folded, 1);
  EXPECT_GE(zeroseed, 1);
}

TEST(FormatPage, FileVectorAgreesWithTheCore) {
  int files = 0;
  for (const display& d : exampledisplays()) {
    if (!d.fields.contains("plain text")) continue;
    files++;
    EXPECT_EQ(d.bad, "") << "unknown escape";
    const std::string key = unquoted(d.fields.at("key text"));
    const std::string plain = unquoted(d.fields.at("plain text"));
    SCOPED_TRACE("key text \"" + key + "\", plain text \"" + plain + "\"");

    // The dump, 16 bytes a line at consecutive offsets.
    bytes file;
    for (const auto& [offset, hex] : d.dump) {
      EXPECT_EQ(offset, file.size()) << hex;
      const bytes line = hexbytes(hex);
      EXPECT_LE(line.size(), 16u) << hex;
      file.insert(file.end(), line.begin(), line.end());
    }
    ASSERT_EQ(file.size(), conbytes + plain.size());

    // Enciphered from the key's first block, as after initialisation.
    cipherstate st = keyed(key, keyform::command);
    const conblock first = makecon(st, st.rs);
    EXPECT_EQ(bytes(file.begin(), file.begin() + conbytes), blockbytesof(first));
    bytes body(plain.begin(), plain.end());
    initpool(st, first);
    convbufplain(st, body.data(), body.size());
    EXPECT_EQ(bytes(file.begin() + conbytes, file.end()), body);
    EXPECT_EQ(hexbytes(d.fields.at("next block")), blockbytesof(makecon(st, st.rc)));
  }
  EXPECT_GE(files, 1);
}

#if defined(VEKP_PATH)
// The shell example of EXAMPLES (its "$ " lines with the lines that
// continue them), the one display made of commands.
static std::string shellexample(std::string& bad) {
  std::string script;
  for (const literal& l : exampleliterals()) {
    if (!l.bad.empty()) bad = l.bad;
    bool commands = false;
    for (const std::string& text : l.lines) {
      if (text.starts_with("$ ")) commands = true;
      if (commands) script += (text.starts_with("$ ") ? text.substr(2) : text) + "\n";
    }
  }
  return script;
}

static std::string dirof(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The example run as printed, VEKP and VEKN found on the PATH: what it
// shows is the whole file of the vector and the block it leaves.
TEST(FormatPage, ShellExampleMakesTheVectorsFile) {
  std::string bad;
  const std::string script = shellexample(bad);
  EXPECT_EQ(bad, "") << "unknown escape";
  ASSERT_NE(script.find("VEKP"), std::string::npos) << script;
  const display* vector = nullptr;
  const std::vector<display> displays = exampledisplays();
  for (const display& d : displays)
    if (d.fields.contains("plain text")) vector = &d;
  ASSERT_NE(vector, nullptr);
  bytes want;
  for (const auto& [offset, hex] : vector->dump) {
    const bytes line = hexbytes(hex);
    want.insert(want.end(), line.begin(), line.end());
  }
  const bytes next = hexbytes(vector->fields.at("next block"));
  want.insert(want.end(), next.begin(), next.end());

  vektest::tempdir dir("vekpage");
  FILE* f = fopen(dir.at("example.sh").c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_GE(fputs(script.c_str(), f), 0);
  ASSERT_EQ(fclose(f), 0);
  const std::string command = "cd '" + dir.path + "' && PATH='" + dirof(VEKP_PATH) + ":" + dirof(VEKN_PATH) +
                              "':\"$PATH\" sh -e example.sh 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string shown;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) shown.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << script;
  EXPECT_EQ(hexbytes(shown), want) << script << shown;
}
#endif

// The rows ".It G<n> Ta <kind> Ta <mul/mask> Ta <incr> Ta <trigger> Ta <extra>"
// against the one table the engine is built from.
TEST(FormatPage, GeneratorTableIsTheEngines) {
  std::vector<bool> seen(ngen, false);
  for (const std::string& line : pagelines()) {
    if (!line.starts_with(".It G")) continue;
    std::vector<std::string> cells;
    std::string rest = line.substr(4);
    for (size_t at; (at = rest.find(" Ta ")) != std::string::npos; rest = rest.substr(at + 4))
      cells.push_back(rest.substr(0, at));
    cells.push_back(rest);
    ASSERT_EQ(cells.size(), 6u) << line;
    const int n = std::stoi(cells[0].substr(1));
    ASSERT_TRUE(n >= 0 && n < ngen) << line;
    SCOPED_TRACE(line);
    seen[n] = true;
    const generator& g = gens[n];
    EXPECT_EQ(cells[1], g.shift ? "shift register" : "congruential");
    EXPECT_EQ(std::stoul(cells[2], nullptr, 0), g.mul);
    if (g.shift)
      EXPECT_EQ(cells[3], "\\-");
    else
      EXPECT_EQ(std::stoul(cells[3]), g.inc);
    if (n == doubledgen) {
      EXPECT_EQ(cells[4], "see below");
    } else if (g.extra == 0) {
      EXPECT_EQ(cells[4], "\\-");
      EXPECT_EQ(cells[5], "0");
    } else {
      EXPECT_EQ(std::stoul(cells[4]), g.trigger);
      EXPECT_EQ(std::stoi(cells[5]), g.extra);
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), ngen);
}

// "The cycle lengths are a, b, ... and i (": each generator stepped alone
// returns to the same state (and, for G2, the same flag) after that many steps.
TEST(FormatPage, CycleLengthsAreTheGenerators) {
  std::string page;
  for (const std::string& line : pagelines()) page += line + " ";
  const std::string lead = "The cycle lengths are ";
  const size_t at = page.find(lead);
  ASSERT_NE(at, std::string::npos);
  std::string list = page.substr(at + lead.size(), page.find(" (", at) - at - lead.size());
  std::replace(list.begin(), list.end(), ',', ' ');
  std::vector<unsigned long> lengths;
  std::istringstream in(list);
  for (std::string w; in >> w;)
    if (w != "and") lengths.push_back(std::stoul(w));
  ASSERT_EQ(lengths.size(), static_cast<size_t>(ngen)) << list;
  for (int n = 0; n < ngen; n++) {
    cipherstate st;
    st.ri[n] = 0x1234;
    rn(st, n);
    const uint16_t s0 = st.ri[n];
    const int r0 = st.repeat;
    unsigned long steps = 0;
    do {
      rn(st, n);
      steps++;
    } while ((st.ri[n] != s0 || st.repeat != r0) && steps <= 70000);
    EXPECT_EQ(steps, lengths[n]) << "G" << n;
  }
}
