// The progress line: its text, the total it is measured against, and the
// commands on a pseudo-terminal under the emulator with a slow input or
// output, where a changing line shows and is gone at the end; with the
// error stream in a file the same run writes only the usual messages.
#include "command/progress.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/testrun.h"
#include "testing/vtermharness.h"

using namespace testrun;

namespace {

constexpr int64_t mib = 1024 * 1024;
constexpr int64_t second = 1000000000;

std::string text(int64_t done, int64_t total, int64_t elapsedns, size_t width = 79) {
  char out[256];
  const size_t n = progresstext(out, sizeof out, done, total, elapsedns, width);
  EXPECT_EQ(n, strlen(out));
  return out;
}

// Feeds path (a FIFO) with data in pieces, a pause after each, so that a
// run lasts a few seconds; or reads it so, collecting what arrives.
void feedslowly(const std::string& path, const bytes& data, size_t piece, int pausems) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t n = std::min(piece, data.size() - at);
    ASSERT_EQ(write(fd, data.data() + at, n), static_cast<ssize_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(pausems));
  }
  close(fd);
}

void drainslowly(const std::string& path, bytes& got, size_t piece, int pausems) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> buf(piece);
  for (;;) {
    const ssize_t r = read(fd, buf.data(), buf.size());
    if (r <= 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + r);
    std::this_thread::sleep_for(std::chrono::milliseconds(pausems));
  }
  close(fd);
}

// The row that shows a rate, or "" when none does.
std::string progressrow(const vtsession& t) {
  for (int row = 1; row <= t.rows; row++) {
    const std::string r = vtrowtext(t, row);
    if (r.find("B/s") != std::string::npos) return r;
  }
  return "";
}

// Waits for a progress line that contains each of parts, then for another
// text of it: the line is kept up to date.
void expectchangingline(vtsession& t, const std::vector<std::string>& parts) {
  std::string first;
  ASSERT_TRUE(vtwaitfor(t, [&] {
    first = progressrow(t);
    if (first.empty()) return false;
    for (const std::string& p : parts)
      if (first.find(p) == std::string::npos) return false;
    return true;
  })) << vtdump(t);
  ASSERT_TRUE(vtwaitfor(t, [&] {
    const std::string now = progressrow(t);
    return !now.empty() && now != first;
  })) << "the line stayed \"" << first << "\"\n" << vtdump(t);
}

// After the end: no progress left, the closing messages as ever.
void expectclosedcleanly(vtsession& t, const char* opening) {
  ASSERT_TRUE(vtwaitexit(t, 60000)) << vtdump(t);
  EXPECT_EQ(vtexitcode(t), 0) << vtdump(t);
  EXPECT_EQ(progressrow(t), "") << vtdump(t);
  const std::string screen = vtscreentext(t);
  EXPECT_NE(screen.find(opening), std::string::npos) << vtdump(t);
  EXPECT_NE(screen.find("return = 0"), std::string::npos) << vtdump(t);
}

struct slowrun {
  vektest::tempdir dir{"vekprogress"};
  const std::string key = "progress key";
  bytes plain = randombytes(static_cast<size_t>(4 * mib), 7);
  bytes con = firstcon(key);
  slowrun() {
    writefile(dir.at("VEK.CON"), con);
    EXPECT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  }
};

}  // namespace

TEST(Progress, TextShowsDoneTotalRateAndTimeLeft) {
  struct textcase {
    int64_t done, total, elapsedns;
    size_t width;
    const char* want;
  };
  const textcase cases[] = {
      {0, -1, 0, 79, "0 B, 0 B/s"},
      {1536, -1, second, 79, "1.5 KiB, 1.5 KiB/s"},
      {50 * mib, 200 * mib, 2 * second, 79, "50.0 MiB of 200.0 MiB (25%), 25.0 MiB/s, 0:06 left"},
      // Hours, and a rate that leaves a rest of a second to round.
      {mib, 4096 * mib, second, 79, "1.0 MiB of 4.0 GiB (0%), 1.0 MiB/s, 1:08:15 left"},
      // Nothing written yet: no rate to tell the time left by.
      {0, 10 * mib, 3 * second, 79, "0 B of 10.0 MiB (0%)"},
      // Done, also an input that grew while it was read.
      {10 * mib, 10 * mib, 4 * second, 79, "10.0 MiB of 10.0 MiB (100%), 2.5 MiB/s, 0:00 left"},
      {12 * mib, 10 * mib, 4 * second, 79, "12.0 MiB of 10.0 MiB (100%), 3.0 MiB/s, 0:00 left"},
      {0, 0, second, 79, "0 B of 0 B (100%)"},
      // Cut to the terminal's width, so that it never wraps.
      {50 * mib, 200 * mib, 2 * second, 20, "50.0 MiB of 200.0 Mi"},
  };
  for (const textcase& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(text(c.done, c.total, c.elapsedns, c.width), c.want);
  }
}

TEST(Progress, TotalIsWhatIsLeftOfARegularInput) {
  vektest::tempdir dir("vekprogress");
  writefile(dir.at("f"), randombytes(1000, 1));
  writefile(dir.at("short"), randombytes(10, 2));
  const int fd = open(dir.at("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(progresstotal(fd, true), 1000);
  EXPECT_EQ(progresstotal(fd, false), 1000 - 18) << "deciphering: the first record is no data";
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  EXPECT_EQ(progresstotal(fd, true), 900) << "from the offset, as after a key line read from it";
  close(fd);
  const int sfd = open(dir.at("short").c_str(), O_RDONLY);
  EXPECT_EQ(progresstotal(sfd, false), 0);
  close(sfd);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(progresstotal(p[0], true), -1);
  close(p[0]);
  close(p[1]);
}

// Not a terminal: the hook counts and writes nothing, whatever the clock.
TEST(Progress, NothingIsWrittenWhereThereIsNoTerminal) {
  vektest::tempdir dir("vekprogress");
  const int fd = open(dir.at("err").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  progress p;
  progressbegin(p, fd, -1, 1000);
  EXPECT_EQ(p.fd, -1);
  p.begun.tv_sec -= 10;  // as if the run had lasted ten seconds
  for (int i = 0; i < 100; i++) progresswritten(&p, 10);
  progressend(p);
  EXPECT_EQ(p.done, 1000);
  close(fd);
  EXPECT_TRUE(readfile(dir.at("err")).empty());
}

// Data that goes to the terminal itself is not mixed with a line, and a
// terminal as the error stream alone gets one.
TEST(Progress, NoLineWhereTheDataGoesToTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  vektest::tempdir dir("vekprogress");
  const int file = open(dir.at("out").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  progress p;
  progressbegin(p, slave, slave, -1);
  EXPECT_EQ(p.fd, -1);
  progressbegin(p, slave, file, -1);
  EXPECT_EQ(p.fd, slave);
  close(file);
  close(slave);
  close(master);
}

// VEKP reading a pipe that delivers slowly: the size is unknown, so the
// line shows the bytes and the rate.
TEST(Progress, SlowInputShowsAChangingLineThatIsGoneAtTheEnd) {
  slowrun r;
  vtsession t;
  ASSERT_TRUE(vtstart(t, {"/bin/sh", "-c", "exec '" VEKP_PATH "' '" + r.key + "' <fifo >enc"}, r.dir.path))
      << t.error;
  std::thread feeder(feedslowly, r.dir.at("fifo"), std::cref(r.plain), 32768, 20);
  expectchangingline(t, {"MiB, ", "/s"});
  feeder.join();
  expectclosedcleanly(t, "Encipher");
  EXPECT_EQ(readfile(r.dir.at("enc")), encipherwith(r.key, r.con, r.plain).file);
}

// Ctrl-C in the middle of a run ends it by the signal, and the line goes
// with it: the shell's prompt finds its row empty.
TEST(Progress, LineIsGoneWhenCtrlCEndsTheRun) {
  slowrun r;
  vtsession t;
  ASSERT_TRUE(vtstart(t, {"/bin/sh", "-c", "exec '" VEKP_PATH "' '" + r.key + "' <fifo >enc"}, r.dir.path))
      << t.error;
  // The writer stops as soon as the reader has gone.
  signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    const int fd = open(r.dir.at("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (size_t at = 0; !stop && at < r.plain.size(); at += 32768) {
      if (write(fd, r.plain.data() + at, 32768) != 32768) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
  });
  const bool shownline = vtwaitfor(t, [&] { return !progressrow(t).empty(); });
  vtsend(t, vtkey::ctrlc);
  const bool ended = vtwaitexit(t);
  stop = true;
  feeder.join();
  ASSERT_TRUE(shownline) << vtdump(t);
  ASSERT_TRUE(ended) << vtdump(t);
  EXPECT_EQ(vtexitsignal(t), SIGINT) << vtdump(t);
  EXPECT_EQ(progressrow(t), "") << vtdump(t);
}

// VEKN with a named input of known size and an output that takes the data
// slowly: the line shows the total, the per cent and the time left.
TEST(Progress, KnownSizeShowsTotalPerCentAndTimeLeft) {
  slowrun r;
  writefile(r.dir.at("plain"), r.plain);
  vtsession t;
  ASSERT_TRUE(vtstart(t, {VEKN_PATH, r.key, "plain", "fifo"}, r.dir.path)) << t.error;
  bytes got;
  std::thread drainer(drainslowly, r.dir.at("fifo"), std::ref(got), 32768, 20);
  expectchangingline(t, {" of 4.0 MiB (", "%), ", "/s, ", " left"});
  drainer.join();
  expectclosedcleanly(t, "Encipher");
  EXPECT_EQ(got, encipherwith(r.key, r.con, r.plain).file);
}

// The same slow run with the error stream in a file: the messages of a run
// without progress, byte for byte, and the same output.
TEST(Progress, ErrorStreamInAFileGetsOnlyTheMessages) {
  slowrun r;
  streams io;
  io.in = r.dir.at("fifo");
  io.out = r.dir.at("enc");
  std::thread feeder(feedslowly, r.dir.at("fifo"), std::cref(r.plain), 32768, 20);
  const result res = run(VEKP_PATH, {r.key}, r.dir.path, io);
  feeder.join();
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "\nEncipher\nreturn = 0\n");
  EXPECT_EQ(readfile(r.dir.at("enc")), encipherwith(r.key, r.con, r.plain).file);
}
