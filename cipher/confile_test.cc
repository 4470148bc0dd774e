// The continuation-file module: reads by the two rules, replacement that
// leaves the old file whole on failure, and the lock.
#include "cipher/confile.h"
#include "testing/tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Runs conread, conreplace and the lock against real files, with a tempdir made anew for each
// test. The fixture writes and reads the continuation file with plain streams, so the module is
// not checked by its own reader or writer. Listing the directory afterwards shows whether a
// temporary file was left behind.
class Confile : public ::testing::Test {
 protected:
  // dir and path are initialised from tmp, and members are initialised in the order they are
  // declared, so tmp must stay first.
  vektest::tempdir tmp{"vekcon"};
  const std::string dir = tmp.path;
  const std::string path = tmp.at("VEK.CON");
  void put(const bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  bytes get() {
    std::ifstream f(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bytes block(uint8_t first) {
    bytes b(conbytes);
    for (size_t i = 0; i < conbytes; i++) b[i] = static_cast<uint8_t>(first + 7 * i);
    return b;
  }
};

TEST_F(Confile, ReadByLength) {
  struct readcase {
    size_t size;
    bool exact;
    confault fault;
  } cases[] = {
      {18, false, confault::none}, {18, true, confault::none},    {40, false, confault::none},
      {19, true, confault::length}, {17, true, confault::length}, {17, false, confault::read},
      {0, false, confault::read},  {0, true, confault::length},
  };
  // A 17-byte file gives length when exact, since fstat sees the size first, but read otherwise,
  // since only the short read shows it.
  for (const readcase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.exact ? " exact" : ""));
    bytes content(c.size);
    for (size_t i = 0; i < c.size; i++) content[i] = static_cast<uint8_t>(i * 13 + 1);
    put(content);
    uint8_t out[conbytes] = {};
    conresult r = conread(out, c.exact, path);
    EXPECT_EQ(r.fault, c.fault);
    // No system call fails in these cases: a wrong size or an early end of file is a fault with
    // err 0.
    EXPECT_EQ(r.err, 0);
    if (r.ok()) {
      EXPECT_TRUE(std::equal(out, out + conbytes, content.begin()));
    }
  }
  std::filesystem::remove(path);
  uint8_t out[conbytes];
  conresult r = conread(out, false, path);
  EXPECT_EQ(r.fault, confault::open);
  EXPECT_EQ(r.err, ENOENT);
}

TEST_F(Confile, ReplaceWritesExactlyOneBlock) {
  put(bytes(100, 0xEE));
  bytes b = block(3);
  EXPECT_TRUE(conreplace(b.data(), path).ok());
  EXPECT_EQ(get(), b);
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
  // Permissions given to the old file stay.
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(conreplace(block(4).data(), path).ok());
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  // A new file made with 0666 under the common umask 022 would have mode 0644, so 0604 shows that
  // the mode was copied. The mask drops the file type bits.
  EXPECT_EQ(sb.st_mode & 07777, 0604u);
  EXPECT_EQ(get(), block(4));
  std::filesystem::remove(path);
  EXPECT_TRUE(conreplace(b.data(), path).ok());
  EXPECT_EQ(get(), b);
}

// A reader that opened the old file keeps reading the old block whole;
// the name moves to the new file in one step.
TEST_F(Confile, ReplaceDoesNotTouchTheOldFile) {
  bytes old = block(1), fresh = block(2);
  put(old);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(conreplace(fresh.data(), path).ok());
  uint8_t seen[conbytes];
  // fd still refers to the old file after the rename; a rewrite in place would show the bytes of
  // block(2) here.
  ASSERT_EQ(read(fd, seen, conbytes), static_cast<ssize_t>(conbytes));
  close(fd);
  EXPECT_TRUE(std::equal(seen, seen + conbytes, old.begin()));
  EXPECT_EQ(get(), fresh);
}

TEST_F(Confile, ReplaceFailuresKeepTheOldFileAndLeaveNoTemporary) {
  bytes b = block(5);
  conresult r = conreplace(b.data(), dir + "/nosuchdir/VEK.CON");
  EXPECT_EQ(r.fault, confault::create);
  EXPECT_EQ(r.err, ENOENT);

  // A directory under the name: the rename fails after a good write.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((path + "/inside").c_str(), 0755), 0);
  r = conreplace(b.data(), path);
  EXPECT_EQ(r.fault, confault::write);
  EXPECT_NE(r.err, 0);
  EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
}

// A temporary file left by a killed process of the same id is no obstacle.
TEST_F(Confile, StaleTemporaryIsReplaced) {
  // The name must match the one conreplace builds. The unnamed stream closes at the end of this
  // statement, so the O_EXCL open meets a finished file and has to unlink it and try again.
  std::ofstream(path + "." + std::to_string(getpid()) + ".tmp") << "stale";
  bytes b = block(9);
  EXPECT_TRUE(conreplace(b.data(), path).ok());
  EXPECT_EQ(get(), b);
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
}

TEST_F(Confile, LockIsExclusiveAndSurvivesRenames) {
  conlockhandle lk;
  ASSERT_TRUE(conlock(lk, path).ok());
  EXPECT_EQ(conlockname(path), path + ".lock");
  // A flock belongs to the open file description, so a second open conflicts even within one
  // process, where a dup of lk.fd would not. LOCK_NB turns the wait into EWOULDBLOCK; without it
  // the test would hang.
  int other = open(conlockname(path).c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  // Replacing VEK.CON does not move the lock.
  bytes b = block(4);
  ASSERT_TRUE(conreplace(b.data(), path).ok());
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  conunlock(lk);
  EXPECT_EQ(lk.fd, -1);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  conunlock(lk);  // harmless when not held

  // ENOENT is not among the errors that conlock retries read-only, and lk.fd is set only once
  // flock succeeds.
  conresult r = conlock(lk, dir + "/nosuchdir/VEK.CON");
  EXPECT_EQ(r.fault, confault::lock);
  EXPECT_EQ(r.err, ENOENT);
  EXPECT_EQ(lk.fd, -1);
}

}  // namespace
