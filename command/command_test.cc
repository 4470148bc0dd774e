// The shared frame's reads: pieces from a pipe must join up exactly, and a
// key file's line is taken as soon as it is decided.
#include "command/command.h"
#include "platform/fullio.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Feeds the pieces into a pipe from another thread, with pauses, and
// returns the read end.
struct feeder {
  int rd = -1;
  std::thread t;
  explicit feeder(std::vector<std::string> pieces) {
    int p[2];
    if (pipe(p) != 0) abort();
    rd = p[0];
    t = std::thread([p, pieces] {
      for (const auto& s : pieces) {
        if (write(p[1], s.data(), s.size()) != static_cast<ssize_t>(s.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      close(p[1]);
    });
  }
  ~feeder() {
    t.join();
    close(rd);
  }
};

// A key file can be a pipe (a shell's process substitution): its CR and
// LF may arrive in different pieces.
TEST(Keyfile, LineSplitAcrossPieces) {
  struct piececase {
    std::vector<std::string> pieces;
    std::string text;
  } cases[] = {
      {{"sec", "ret\r", "\nnext"}, "secret"},
      {{"secret\r"}, "secret\r"},
      {{"a", "b", "\x1a", "cd\n"}, "ab"},
      {{std::string(200, 'x'), std::string(100, 'y')}, std::string(200, 'x') + std::string(55, 'y')},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    feeder f(c.pieces);
    uint8_t out[keyfilechars + 2];
    memset(out, 0x55, sizeof out);
    const ioresult r = readkeyfile(f.rd, out);
    ASSERT_TRUE(r.ok());
    const size_t n = r.bytes;
    ASSERT_EQ(n, c.text.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.text);
    for (size_t i = n; i < sizeof out; i++) ASSERT_EQ(out[i], 0) << "byte " << i << " not wiped";
  }
}

TEST(Keyfile, ReadFailureIsReported) {
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  uint8_t out[keyfilechars + 2];
  EXPECT_EQ(readkeyfile(fd, out).err, EISDIR);
  close(fd);
}

// A key file that stays open after its first line (a terminal, a FIFO, a
// pipe from a program still running) gives its key as soon as the line is
// decided, and what follows the line stays unread for whoever reads on.
TEST(Keyfile, TakenAtTheLineEndOfAnOpenPipe) {
  const std::string line255(255, 'q');
  struct opencase {
    std::string sent, text, left;
  } cases[] = {
      {"secret\nrest", "secret", "rest"},
      {"secret\r\nrest", "secret", "rest"},
      {"se\rcret\n", "se\rcret", ""},
      {"ab\x1a" "cd", "ab", "cd"},
      {std::string("a\0b\nrest", 8), "a", "rest"},
      {line255 + "\r\nrest", line255, "rest"},
      {line255 + "\nrest", line255, "rest"},
      {line255 + "xrest", line255, "rest"},
  };
  for (const opencase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sent));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    uint8_t out[keyfilechars + 2];
    auto reading = std::async(std::launch::async, [&] { return readkeyfile(p[0], out); });
    bool returned = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    close(p[1]);  // frees a reader that waits for more, so the case can fail
    const ioresult got = reading.get();
    EXPECT_TRUE(returned) << "waited for more than the line";
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got.bytes, c.text.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), got.bytes), c.text);
    char rest[64] = {};
    ssize_t r = read(p[0], rest, sizeof rest);
    EXPECT_EQ(std::string(rest, static_cast<size_t>(std::max<ssize_t>(r, 0))), c.left);
    close(p[0]);
  }
}

TEST(Readfull, FillsTheBlockFromPieces) {
  feeder f({"a", "bcd", std::string(10000, 'e'), "f", std::string(7000, 'g')});
  std::vector<uint8_t> buf(blockbytes);
  ioresult r = readfull(f.rd, buf.data(), blockbytes);
  EXPECT_EQ(r.bytes, blockbytes);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[10004], 'f');
  r = readfull(f.rd, buf.data(), blockbytes);
  EXPECT_EQ(r.bytes, 10005u + 7000u - blockbytes);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(readfull(f.rd, buf.data(), blockbytes).bytes, 0u);
}

}  // namespace
