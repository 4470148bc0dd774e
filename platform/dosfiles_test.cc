/*
 * Exercises the file services on real files, links, FIFOs and directories, which each test makes
 * in its own current directory. The name mapping is checked first as pure text. The later tests
 * reach the same mapping through names such as "B:X", and compare the error or kind reported with
 * what the file system holds. The first-line tests go through readline, which surrounds
 * dosreadline with a filled buffer to catch stray writes.
 */
#include "platform/dosfiles.h"
#include "testing/filebytes.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Runs each test in a fresh directory of its own, as the current directory.
struct DosFiles : ::testing::Test {
  // The order matters: here and dir are built from tmp.path, and destruction runs backwards, so
  // here is gone before tmp.
  vektest::tempdir tmp{"dosfiles"};
  vektest::workin here{tmp.path};
  const std::string dir = tmp.path;
};

using vektest::get;
using vektest::put;

TEST_F(DosFiles, NameMapping) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"B:OUT.DAT", "OUT.DAT"},  {"A:/tmp/x", "/tmp/x"},         {"A:..\\x", "../x"},
      {"OUT", "OUT"},            {"B:", ""},                     {"c:\\D.X\\F.TXT", "/D.X/F.TXT"},
      {"1:X", "1:X"},            {"X", "X"},                     {"sub\\dir\\f", "sub/dir/f"},
      {"A:B:C", "B:C"},          {"::x", "::x"},                 {"", ""},
      // Blanks at the end are dropped, others kept.
      {"B:X.TXT ", "X.TXT"},     {"A:MY FILE   ", "MY FILE"},     {" X", " X"},
      {"B:   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostpath(c.name), c.path) << c.name;
}

TEST_F(DosFiles, OpenNotesTheSize) {
  std::string data(40000, '\0');
  // As 7 is odd, the bytes run through all 256 values before repeating, so zero, 13 and 26 occur
  // in the data and must come back as ordinary bytes.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + 3);
  put("DATA.BIN", data);
  dosfile in;
  ASSERT_TRUE(dosopen(in, "A:DATA.BIN").ok());
  EXPECT_EQ(in.size, 40000);
  std::string back(data.size(), '\0');
  EXPECT_EQ(read(in.fd, back.data(), back.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(back, data);
  EXPECT_TRUE(dosclose(in).ok());
  EXPECT_EQ(in.fd, -1);
  EXPECT_TRUE(dosclose(in).ok()) << "closing a closed file is harmless";
}

TEST_F(DosFiles, FailuresReportTheirError) {
  dosfile f;
  EXPECT_EQ(dosopen(f, "B:MISSING").err, ENOENT);
  // The descriptor is stored only after every check has passed, so f can be used again for the
  // next attempt.
  EXPECT_EQ(f.fd, -1);
  ASSERT_EQ(mkdir("SUB", 0755), 0);
  EXPECT_EQ(dosopen(f, "SUB").err, EISDIR) << "a directory is no input file";
  EXPECT_EQ(f.fd, -1);
  // "B:" maps to the empty path, which open refuses.
  EXPECT_FALSE(dosopen(f, "B:").ok()) << "a bare drive names no file";
}

TEST_F(DosFiles, Exists) {
  EXPECT_FALSE(dosexists("B:X"));
  put("X", "new");
  ASSERT_EQ(mkdir("D", 0755), 0);
  EXPECT_TRUE(dosexists("B:X"));
  EXPECT_FALSE(dosexists("A:D")) << "a directory is not a file to replace";
  ASSERT_EQ(symlink("nowhere", "L"), 0);
  // stat fails on this link because its target is missing; the lstat after it finds the link
  // itself.
  EXPECT_TRUE(dosexists("L")) << "a dangling link still occupies the name";
  ASSERT_EQ(unlink("X"), 0);
  EXPECT_FALSE(dosexists("A:X"));
}

// The first line through a buffer of exactly max bytes, into line when the
// file opens; nothing is written to the buffer on a failure, nor past it.
bool readline(std::string_view name, std::string& line, size_t max) {
  // The extra byte at buf[max] is a guard: it must still hold '#' after a line of full length.
  std::vector<char> buf(max + 1, '#');
  const ioresult r = dosreadline(name, buf.data(), max);
  if (!r.ok()) {
    EXPECT_EQ(buf, std::vector<char>(max + 1, '#'));
    return false;
  }
  const size_t len = r.bytes;
  EXPECT_LE(len, max);
  EXPECT_EQ(buf[max], '#') << "written past the buffer";
  line.assign(buf.data(), len);
  return true;
}

TEST_F(DosFiles, FirstLineOfAKeyFile) {
  // 300 bytes outgrow the 256-byte chunk of dosreadline. The case with 600 of them is joined from
  // pieces of 256, 256 and 88, and stops at max before it looks at the carriage return.
  const std::string x300(300, 'x');
  const struct {
    std::string contents;
    size_t max;
    std::string line;
  } cases[] = {
      {"abc\r\ndef", 72, "abc"},
      {"a\nb\nc\rd", 72, "a\nb\nc"},  // a line feed is an ordinary character
      {"ab\x1a" "cd\r", 72, "ab"},
      {"", 72, ""},
      {"\rabc", 72, ""},
      {"xyz", 72, "xyz"},
      {x300, 72, std::string(72, 'x')},
      {x300 + x300 + "\r", 600, x300 + x300},  // longer than one read
      {x300 + "\r" + x300, 600, x300},
      {std::string("a\0b\r", 4), 72, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    put("KEY", c.contents);
    // Starts with other text, so that the cases with an empty line show that it was replaced.
    std::string line = "previous";
    ASSERT_TRUE(readline("B:KEY", line, c.max));
    EXPECT_EQ(line, c.line) << c.contents.substr(0, 20);
  }
  std::string line = "kept";
  EXPECT_FALSE(readline("MISSING", line, 72));
  EXPECT_EQ(line, "kept");
  // A FIFO without a writer does not hold the program up, and gives no
  // line: it is no key file.
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);
  char none[8];
  // The open itself succeeds; EINVAL comes from the check for a regular file, made before the
  // first read.
  EXPECT_EQ(dosreadline("PIPE", none, sizeof none).err, EINVAL);
  EXPECT_FALSE(readline("PIPE", line, 72));
  EXPECT_EQ(line, "kept");
  // Without that check the device would fill the line with zero bytes up to max.
  EXPECT_FALSE(readline("/dev/zero", line, 72));
  EXPECT_EQ(line, "kept");
  ASSERT_EQ(mkdir("KEYDIR", 0755), 0);
  // A directory is refused earlier, by dosopen.
  EXPECT_FALSE(readline("KEYDIR", line, 72));
  EXPECT_EQ(line, "kept");
}

// The file read is told by its device and inode, whatever name led to it.
TEST_F(DosFiles, KeyFileReadIsIdentified) {
  put("KEY", "line\r");
  ASSERT_EQ(symlink("KEY", "LINK"), 0);
  struct stat st;
  ASSERT_EQ(stat("KEY", &st), 0);
  // The names differ in drive letter, link and "./" prefix, but all open the same inode, since
  // open follows the link.
  for (const char* name : {"A:KEY", "LINK", "A:.\\KEY"}) {
    SCOPED_TRACE(name);
    char line[8];
    dosfileid id;
    ASSERT_TRUE(dosreadline(name, line, sizeof line, &id).ok());
    EXPECT_EQ(id.dev, st.st_dev);
    EXPECT_EQ(id.ino, st.st_ino);
  }
}

TEST_F(DosFiles, WhatANameStandsFor) {
  put("FILE", "x");
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);
  ASSERT_EQ(mkdir("DIR", 0755), 0);
  ASSERT_EQ(symlink("FILE", "TOFILE"), 0);
  ASSERT_EQ(symlink("NOWHERE", "DANGLING"), 0);
  // A link to itself makes stat fail with ELOOP, which is neither ENOENT nor ENOTDIR, so the kind
  // is unknown and not missing.
  ASSERT_EQ(symlink("LOOP", "LOOP"), 0);
  const struct {
    const char* name;
    dosentry kind;
  } cases[] = {
      {"B:FILE", dosentry::regular},     {"TOFILE", dosentry::regular},  {"FILE ", dosentry::regular},
      {"PIPE", dosentry::other},         {"DIR", dosentry::other},       {"/dev/null", dosentry::other},
      {"NOSUCH", dosentry::missing},     {"DANGLING", dosentry::missing}, {"FILE\\X", dosentry::missing},
      {"NOSUCH/X", dosentry::missing},   {"LOOP", dosentry::unknown},    {"", dosentry::missing},
  };
  for (const auto& c : cases) EXPECT_EQ(doskind(c.name), c.kind) << c.name;
}

}  // namespace
