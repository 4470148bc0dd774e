// The shared frame's reads and its block loop: pieces from a pipe must
// join up exactly, and the loop must meet the keystream block by block.
#include "command/command.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <future>
#include <random>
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
    long n = readkeyfile(f.rd, out);
    ASSERT_EQ(n, static_cast<long>(c.text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.text);
    for (size_t i = static_cast<size_t>(n); i < sizeof out; i++) ASSERT_EQ(out[i], 0) << "byte " << i << " not wiped";
  }
}

TEST(Keyfile, ReadFailureIsReported) {
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  uint8_t out[keyfilechars + 2];
  errno = 0;
  EXPECT_EQ(readkeyfile(fd, out), -1);
  EXPECT_EQ(errno, EISDIR);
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
    long n = reading.get();
    EXPECT_TRUE(returned) << "waited for more than the line";
    ASSERT_EQ(n, static_cast<long>(c.text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.text);
    char rest[64] = {};
    ssize_t r = read(p[0], rest, sizeof rest);
    EXPECT_EQ(std::string(rest, static_cast<size_t>(std::max<ssize_t>(r, 0))), c.left);
    close(p[0]);
  }
}

TEST(Readfull, FillsTheBlockFromPieces) {
  feeder f({"a", "bcd", std::string(10000, 'e'), "f", std::string(7000, 'g')});
  std::vector<uint8_t> buf(blockbytes);
  int err = -1;
  EXPECT_EQ(readfull(f.rd, buf.data(), blockbytes, err), blockbytes);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[10004], 'f');
  EXPECT_EQ(readfull(f.rd, buf.data(), blockbytes, err), 10005u + 7000u - blockbytes);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(readfull(f.rd, buf.data(), blockbytes, err), 0u);
}

using bytes = std::vector<uint8_t>;

bytes randombytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

// A started keystream for blockloop, and the bytes it must turn data into:
// the same keystream over consecutive 16384-byte blocks.
struct looprun {
  commandstate c;
  cipherstate ref;
  looprun() {
    if (!allocate(c)) abort();
    char key[] = "block loop key";
    if (preparekey(c, key) != keyresult::ok) abort();
    uint8_t block[conbytes];
    for (size_t i = 0; i < conbytes; i++) block[i] = static_cast<uint8_t>(3 * i + 1);
    start(c, block);
    ref = *c.st;
  }
  ~looprun() { finish(c); }
  bytes expected(bytes data) {
    for (size_t at = 0; at < data.size(); at += blockbytes) {
      convbuf(ref, data.data() + at, std::min(blockbytes, data.size() - at));
    }
    return data;
  }
};

bytes contents(int fd) {
  off_t n = lseek(fd, 0, SEEK_END);
  bytes b(static_cast<size_t>(n));
  if (n > 0 && pread(fd, b.data(), b.size(), 0) != n) abort();
  return b;
}

// Splits data into pieces of the given sizes, taken in turn.
std::vector<std::string> pieces(const bytes& data, const std::vector<size_t>& sizes) {
  std::vector<std::string> out;
  for (size_t at = 0, i = 0; at < data.size(); i++) {
    size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
    out.emplace_back(reinterpret_cast<const char*>(data.data() + at), n);
    at += n;
  }
  return out;
}

// Each loop is asked for by name, and the loop the program takes (the
// overlapped one, whatever the processor count) is tried on one processor
// as well, where its threads take turns.  All must give the same results.
enum class loopkind { overlapped, plain, overlappedoneprocessor };

struct oneprocessor {
  cpu_set_t saved;
  oneprocessor() {
    if (sched_getaffinity(0, sizeof saved, &saved) != 0) abort();
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; i++) {
      if (CPU_ISSET(i, &saved)) {
        CPU_SET(i, &one);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof one, &one) != 0) abort();
  }
  ~oneprocessor() { sched_setaffinity(0, sizeof saved, &saved); }
};

loopresult runloop(loopkind kind, commandstate& c, int in, int out) {
  switch (kind) {
    case loopkind::overlapped:
      return blockloop(c, in, out, false, loopmode::overlapped);
    case loopkind::plain:
      return blockloop(c, in, out, false, loopmode::plain);
    case loopkind::overlappedoneprocessor:
      break;
  }
  oneprocessor one;
  return blockloop(c, in, out, false);
}

const loopkind kinds[] = {loopkind::overlapped, loopkind::plain, loopkind::overlappedoneprocessor};
const char* const kindnames[] = {"overlapped", "plain", "overlappedoneprocessor"};

class Blockloop : public ::testing::TestWithParam<loopkind> {};
INSTANTIATE_TEST_SUITE_P(Loops, Blockloop, ::testing::ValuesIn(kinds), [](const auto& p) {
  return std::string(kindnames[static_cast<int>(p.param)]);
});

// Whatever pieces a pipe delivers, every block but the last is filled
// before it is converted, so the keystream never shifts.
TEST_P(Blockloop, ConvertsBlockByBlockFromPieces) {
  struct sizecase {
    size_t n;
    std::vector<size_t> sizes;
  } cases[] = {
      {0, {1}},
      {1, {1}},
      {blockbytes - 1, {blockbytes}},
      {blockbytes, {5000, 11384}},
      {blockbytes + 1, {blockbytes + 1}},
      {5 * blockbytes + 777, {1, 4095, 9999, blockbytes + 3, 7}},
      {8 * blockbytes, {3 * blockbytes + 1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.n);
    looprun run;
    bytes data = randombytes(k.n, static_cast<unsigned>(k.n));
    feeder f(pieces(data, k.sizes));
    int out = memfd_create("out", 0);
    ASSERT_GE(out, 0);
    loopresult r = runloop(GetParam(), run.c, f.rd, out);
    // A loop that stopped early leaves the feeder blocked on a full pipe.
    char rest[4096];
    while (read(f.rd, rest, sizeof rest) > 0) {
    }
    EXPECT_EQ(r.end, loopend::done);
    EXPECT_EQ(contents(out), run.expected(data));
    close(out);
  }
}

// A read that fails after some blocks: everything read before it is
// converted and written, then the read's errno is reported.
TEST_P(Blockloop, ReadErrorAfterBlocksKeepsThemAll) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  timeval tv{0, 200000};
  ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  bytes data = randombytes(2 * blockbytes + 100, 7);
  ASSERT_EQ(write(sv[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  looprun run;
  int out = memfd_create("out", 0);
  ASSERT_GE(out, 0);
  loopresult r = runloop(GetParam(), run.c, sv[0], out);
  EXPECT_EQ(r.end, loopend::readerror);
  EXPECT_EQ(r.err, EAGAIN);
  EXPECT_EQ(contents(out), run.expected(data));
  close(out);
  close(sv[0]);
  close(sv[1]);
}

// A failed write ends the loop at once, even while the input is a pipe that
// has more to come only later, or never.
TEST_P(Blockloop, WriteErrorDoesNotWaitForTheInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  bytes data = randombytes(blockbytes + 5, 9);
  ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  int out = open("/dev/full", O_WRONLY);
  ASSERT_GE(out, 0);
  looprun run;
  loopkind kind = GetParam();
  auto done = std::async(std::launch::async, [&] { return runloop(kind, run.c, p[0], out); });
  bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the loop waited for the input after a failed write";
  // Ends the input, so that a loop that waits can finish; a reader left
  // behind may still be reading p[0], which therefore stays open.
  close(p[1]);
  loopresult r = done.get();
  EXPECT_EQ(r.end, loopend::writeerror);
  EXPECT_EQ(r.err, ENOSPC);
  close(out);
}

}  // namespace
