// The block loop must meet the keystream block by block whatever pieces
// the input arrives in, keep the failures' outcomes, tell of each block
// once it is written, and write nothing once the process is exiting.
#include "conversion/blockloop.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cipher/layout.h"
#include "conversion/stretches.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes randombytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

cipherstate startedstate() {
  cipherstate st;
  uint8_t text[] = "block loop key";
  const size_t n = sizeof text - 1;
  standard(text, n);
  makekey(st, text, n, keyform::command);
  convkey(st, keyform::command);
  conblock b;
  for (int j = 0; j < ngen; j++) b.w[j] = static_cast<uint16_t>(0x2468 * (j + 1) ^ 0x1357);
  initpool(st, b);
  return st;
}

// The bytes data must turn into: the keystream over consecutive blocks.
bytes expected(cipherstate& ref, bytes data) {
  for (size_t at = 0; at < data.size(); at += blockbytes) {
    convbuf(ref, data.data() + at, std::min(blockbytes, data.size() - at));
  }
  return data;
}

// The sizes of the blocks data of n bytes falls into.
std::vector<size_t> blocksizes(size_t n) {
  std::vector<size_t> sizes;
  for (size_t at = 0; at < n; at += blockbytes) sizes.push_back(std::min(blockbytes, n - at));
  return sizes;
}

bytes contents(int fd) {
  const off_t n = lseek(fd, 0, SEEK_END);
  bytes b(static_cast<size_t>(n));
  if (n > 0 && pread(fd, b.data(), b.size(), 0) != n) abort();
  return b;
}

off_t filesize(int fd) {
  struct stat sb;
  return fstat(fd, &sb) == 0 ? sb.st_size : -1;
}

int memfile(const bytes& data) {
  const int fd = memfd_create("blockloop", 0);
  if (fd < 0) abort();
  if (!data.empty() && write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) abort();
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Feeds pieces of data into a pipe from another thread, pausing between
// them, and returns the read end.
struct feeder {
  int rd = -1;
  std::thread t;
  feeder(const bytes& data, std::vector<size_t> sizes) {
    int p[2];
    if (pipe(p) != 0) abort();
    rd = p[0];
    t = std::thread([p, &data, sizes] {
      for (size_t at = 0, i = 0; at < data.size(); i++) {
        const size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
        if (write(p[1], data.data() + at, n) != static_cast<ssize_t>(n)) break;
        at += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      close(p[1]);
    });
  }
  ~feeder() {
    char rest[4096];
    while (read(rd, rest, sizeof rest) > 0) {
    }
    t.join();
    close(rd);
  }
};

// What the loop told of, and when.
struct seen {
  int out = -1;
  std::vector<size_t> written;
  std::vector<off_t> outatwritten;  // output size when each block was told of
};

void onwritten(void* ctx, size_t n) {
  seen& s = *static_cast<seen*>(ctx);
  s.written.push_back(n);
  s.outatwritten.push_back(filesize(s.out));
}

// The modes a loop runs in; the overlapped loop is also run on a single
// processor, where its three threads take turns.
enum class kind { overlapped, plain, overlappedoneprocessor };

struct oneprocessor {
  cpu_set_t saved;
  bool active = false;
  explicit oneprocessor(bool on) {
    if (!on) return;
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
    active = true;
  }
  ~oneprocessor() {
    if (active) sched_setaffinity(0, sizeof saved, &saved);
  }
};

class Blockloop : public ::testing::TestWithParam<kind> {
 protected:
  cipherstate st = startedstate();
  cipherstate ref = st;
  uint8_t spare[blockbytes];
  seen s;

  blockjob job(int in, int out) {
    blockjob j;
    j.st = &st;
    j.in = in;
    j.out = out;
    j.mode = GetParam() == kind::plain ? loopmode::plain : loopmode::overlapped;
    j.spare = spare;
    j.ctx = &s;
    j.written = onwritten;
    s.out = out;
    return j;
  }
  loopresult run(const blockjob& j) {
    oneprocessor one(GetParam() == kind::overlappedoneprocessor);
    return blockloop(j);
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, Blockloop,
                         ::testing::Values(kind::overlapped, kind::plain, kind::overlappedoneprocessor),
                         [](const auto& p) {
                           switch (p.param) {
                             case kind::overlapped: return std::string("overlapped");
                             case kind::plain: return std::string("plain");
                             default: return std::string("overlappedoneprocessor");
                           }
                         });

// Whatever pieces a pipe delivers, every block but the last is filled
// before it is converted, so the keystream never shifts; each block is
// told of once it has been written.
TEST_P(Blockloop, ConvertsBlockByBlockFromPieces) {
  struct sizecase {
    size_t n;
    std::vector<size_t> pieces;
  } cases[] = {
      {0, {1}},
      {1, {1}},
      {blockbytes - 1, {blockbytes}},
      {blockbytes, {5000, 11384}},
      {blockbytes + 1, {blockbytes + 1}},
      {5 * blockbytes + 777, {1, 4095, 9999, blockbytes + 3, 7}},
      {8 * blockbytes, {3 * blockbytes + 1}},
      {16 * blockbytes, {16 * blockbytes}},
      {16 * blockbytes + 1, {3 * blockbytes + 1}},
      {70 * blockbytes + 3, {blockbytes / 2 + 1, 40 * blockbytes}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.n);
    st = startedstate();
    ref = st;
    s = seen();
    const bytes data = randombytes(k.n, static_cast<unsigned>(k.n));
    feeder f(data, k.pieces);
    const int out = memfile({});
    const loopresult r = run(job(f.rd, out));
    EXPECT_EQ(r.end, loopend::done);
    EXPECT_EQ(contents(out), expected(ref, data));
    EXPECT_EQ(st.rr, ref.rr);
    EXPECT_EQ(memcmp(st.pool, ref.pool, sizeof st.pool), 0) << "the keystream goes on where it should";
    EXPECT_EQ(s.written, blocksizes(k.n));
    off_t total = 0;
    for (size_t i = 0; i < s.written.size(); i++) {
      total += static_cast<off_t>(s.written[i]);
      EXPECT_GE(s.outatwritten[i], total) << "block " << i << " told of before it was written";
    }
    close(out);
  }
}

// Blocks that are whole go on to the output while a slow input keeps the
// rest of the chunk waiting; the block that has begun waits for its bytes.
TEST_P(Blockloop, WholeBlocksGoOnWhileTheInputWaits) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const bytes data = randombytes(3 * blockbytes, 13);
  const size_t early = 2 * blockbytes + 5;
  ASSERT_EQ(write(p[1], data.data(), early), static_cast<ssize_t>(early));
  const int out = memfile({});
  const blockjob j = job(p[0], out);
  auto done = std::async(std::launch::async, [&] { return run(j); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (filesize(out) < static_cast<off_t>(2 * blockbytes) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(filesize(out), static_cast<off_t>(2 * blockbytes)) << "the output waited for the input";
  ASSERT_EQ(write(p[1], data.data() + early, data.size() - early), static_cast<ssize_t>(data.size() - early));
  close(p[1]);
  const loopresult r = done.get();
  EXPECT_EQ(r.end, loopend::done);
  EXPECT_EQ(contents(out), expected(ref, data));
  EXPECT_EQ(s.written, blocksizes(data.size()));
  close(p[0]);
  close(out);
}

// A limit reads no more than it allows; with whole blocks a block that the
// input cannot fill is a read failure, and only the blocks before it count.
TEST_P(Blockloop, LimitAndWholeBlocks) {
  struct limitcase {
    size_t size;
    int64_t limit;
    bool wholeblocks;
    loopend end;
    size_t out;  // bytes that reach the output
  } cases[] = {
      {40000, 40000, true, loopend::done, 40000},
      {40000, 20000, true, loopend::done, 20000},
      {40000, 50000, true, loopend::readerror, 2 * blockbytes},
      {100, 200, true, loopend::readerror, 0},
      {17 * blockbytes + 5, 17 * blockbytes + 5, true, loopend::done, 17 * blockbytes + 5},
      {17 * blockbytes + 5, 17 * blockbytes + 6, true, loopend::readerror, 17 * blockbytes},
      {16 * blockbytes, 16 * blockbytes, true, loopend::done, 16 * blockbytes},
      {40000, 0, true, loopend::done, 0},
      {40000, -1, false, loopend::done, 40000},
      {40000, 50000, false, loopend::done, 40000},
      {40000, 30000, false, loopend::done, 30000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.size << " limit " << k.limit << (k.wholeblocks ? " whole" : ""));
    st = startedstate();
    ref = st;
    s = seen();
    const bytes data = randombytes(k.size, 5);
    const int in = memfile(data);
    const int out = memfile({});
    blockjob j = job(in, out);
    j.limit = k.limit;
    j.wholeblocks = k.wholeblocks;
    const loopresult r = run(j);
    EXPECT_EQ(r.end, k.end);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(contents(out), expected(ref, bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(k.out))));
    EXPECT_EQ(s.written, blocksizes(k.out));
    close(in);
    close(out);
  }
}

// A read that fails after some blocks: the blocks before it are written,
// then the read's errno is reported.  Bytes of the block it ended count
// only where blocks need not be whole.
TEST_P(Blockloop, ReadErrorAfterBlocksKeepsThemAll) {
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole blocks" : "to the end");
    st = startedstate();
    ref = st;
    s = seen();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    timeval tv{0, 200000};
    ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    const bytes data = randombytes(2 * blockbytes + 100, 7);
    ASSERT_EQ(write(sv[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    const int out = memfile({});
    blockjob j = job(sv[0], out);
    if (whole) {
      j.limit = 10 * blockbytes;
      j.wholeblocks = true;
    }
    const loopresult r = run(j);
    EXPECT_EQ(r.end, loopend::readerror);
    EXPECT_EQ(r.err, EAGAIN);
    const size_t kept = whole ? 2 * blockbytes : data.size();
    EXPECT_EQ(contents(out), expected(ref, bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(kept))));
    EXPECT_EQ(s.written, blocksizes(kept));
    close(out);
    close(sv[0]);
    close(sv[1]);
  }
}

// A failed write ends the loop at once, even while the input is a pipe that
// has more to come only later, or never.
TEST_P(Blockloop, WriteErrorDoesNotWaitForTheInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const bytes data = randombytes(blockbytes + 5, 9);
  ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  const int out = open("/dev/full", O_WRONLY);
  ASSERT_GE(out, 0);
  const blockjob j = job(p[0], out);
  auto done = std::async(std::launch::async, [&] { return run(j); });
  const bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the loop waited for the input after a failed write";
  // Ends the input, so that a loop that waits can finish; a reader left
  // behind may still be reading p[0], which therefore stays open.
  close(p[1]);
  const loopresult r = done.get();
  EXPECT_EQ(r.end, loopend::writeerror);
  EXPECT_EQ(r.err, ENOSPC);
  EXPECT_EQ(r.failedbytes, blockbytes);
  EXPECT_TRUE(s.written.empty());
  close(out);
}

// A write that fails partway through: the blocks before it are told of,
// the failed block's size is reported, and what the file took stays.
TEST_P(Blockloop, WriteErrorPartwayKeepsTheBlocksBefore) {
  struct writecase {
    size_t size;
    rlim_t room;  // bytes the output may grow to
    std::vector<size_t> told;
    size_t failed;
  } cases[] = {
      {5 * blockbytes, 40000, {blockbytes, blockbytes}, blockbytes},
      {2 * blockbytes + 10, 2 * blockbytes + 5, {blockbytes, blockbytes}, 10},
      {20 * blockbytes, 17 * blockbytes, std::vector<size_t>(17, blockbytes), blockbytes},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.size);
    st = startedstate();
    ref = st;
    s = seen();
    const bytes data = randombytes(k.size, 11);
    const int in = memfile(data);
    const int out = memfile({});
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = k.room;
    auto oldhandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const loopresult r = run(job(in, out));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldhandler);
    EXPECT_EQ(r.end, loopend::writeerror);
    EXPECT_EQ(r.err, EFBIG);
    EXPECT_EQ(r.failedbytes, k.failed);
    EXPECT_EQ(s.written, k.told);
    EXPECT_EQ(contents(out), expected(ref, bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(k.room))));
    close(in);
    close(out);
  }
}

// A process that exits from the written hook (VekU's Ctrl-Break) writes
// nothing more once its exit has begun, however long the exit takes: a
// handler that runs after the loop's own sees the output grow no more.
// The handler must be registered before the loop registers its own, so
// the exiting process is this test run anew, in a process of its own in
// which no loop has run yet.
constexpr const char* exitchildvar = "BLOCKLOOP_EXIT_CHILD";
int tellfd = -1, exitout = -1;
void tellsizeandwait() {
  const off_t n = filesize(exitout);
  if (write(tellfd, &n, sizeof n) != sizeof n) _exit(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST_P(Blockloop, NothingIsWrittenOnceTheProcessExits) {
  if (const char* fds = getenv(exitchildvar)) {
    if (sscanf(fds, "%d %d", &tellfd, &exitout) != 2) _exit(5);
    std::atexit(tellsizeandwait);
    const int in = open("/dev/zero", O_RDONLY);
    blockjob j = job(in, exitout);
    j.limit = int64_t{1} << 30;
    j.written = [](void*, size_t) { std::exit(0); };
    run(j);
    _exit(3);  // the hook never came
  }
  const int out = memfile({});
  int tell[2];
  ASSERT_EQ(pipe(tell), 0);
  const testing::TestInfo* me = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();
  const std::string fds = std::to_string(tell[1]) + " " + std::to_string(out);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv(exitchildvar, fds.c_str(), 1);
    execl("/proc/self/exe", "blockloop_test", filter.c_str(), static_cast<char*>(nullptr));
    _exit(6);
  }
  close(tell[1]);
  off_t atstop = -1;
  EXPECT_EQ(read(tell[0], &atstop, sizeof atstop), static_cast<ssize_t>(sizeof atstop));
  close(tell[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(atstop, static_cast<off_t>(blockbytes));
  EXPECT_EQ(filesize(out), atstop);
  close(out);
}

// Write-back is started only where the data goes to a disk.
TEST(Writeback, PaysOnlyForFilesOnADisk) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(writebackpays(p[1]));
  close(p[0]);
  close(p[1]);
  const int mem = memfile({});
  EXPECT_FALSE(writebackpays(mem));
  close(mem);
  const std::string shm = "/dev/shm/blockloop_test." + std::to_string(getpid());
  const int fd = open(shm.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    EXPECT_FALSE(writebackpays(fd));
    close(fd);
    unlink(shm.c_str());
  }
  // The test runs in the build directory, most often on a disk.
  struct statfs fs;
  ASSERT_EQ(statfs(".", &fs), 0);
  if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) GTEST_SKIP() << "the build directory is in memory";
  const std::string here = "blockloop_test.out." + std::to_string(getpid());
  const int disk = open(here.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(disk, 0);
  EXPECT_TRUE(writebackpays(disk));
  close(disk);
  unlink(here.c_str());
}

}  // namespace

namespace {

// Each form of the keystream, each way of running the loop, with and
// without stretches (a crew of 2 to 5, that is 1 to 4 threads beside the
// calling one): the same input must give the same bytes, those of one
// plain pass, and leave the same state.
struct pathcase {
  loopmode mode;
  unsigned stretches;
  bool piped;  // the input arrives through a pipe in uneven pieces
};

TEST(BlockloopPaths, EveryPathGivesThePlainBytes) {
  const bytes data = randombytes(3 * (size_t{1} << 20) + 12345, 41);
  cipherstate from = startedstate();
  cipherstate ref = from;
  bytes want = data;
  convbufplain(ref, want.data(), want.size());
  const pathcase paths[] = {
      {loopmode::plain, 1, false},      {loopmode::overlapped, 1, false}, {loopmode::overlapped, 2, false},
      {loopmode::overlapped, 4, false}, {loopmode::overlapped, 4, true},  {loopmode::overlapped, 3, true},
      {loopmode::overlapped, 5, false},
  };
  const keystreamform* saved = &activeform();
  for (size_t f = 0; f < nkeystreamforms; f++) {
    if (!chooseform(keystreamforms[f])) {
      std::printf("this processor cannot run the %s form: not tried\n", keystreamforms[f].name);
      continue;
    }
    for (const pathcase& p : paths) {
      SCOPED_TRACE(::testing::Message() << keystreamforms[f].name << " form, "
                                        << (p.mode == loopmode::plain ? "plain" : "overlapped") << ", " << p.stretches
                                        << " stretches" << (p.piped ? ", piped" : ""));
      cipherstate st = from;
      uint8_t spare[blockbytes];
      blockjob j;
      j.st = &st;
      j.mode = p.mode;
      j.stretches = p.stretches;
      j.spare = spare;
      const int out = memfile({});
      j.out = out;
      loopresult r;
      if (p.piped) {
        feeder fd(data, {100000, 1 << 20, 7, 300000});
        j.in = fd.rd;
        r = blockloop(j);
      } else {
        j.in = memfile(data);
        r = blockloop(j);
        close(j.in);
      }
      EXPECT_EQ(r.end, loopend::done);
      EXPECT_TRUE(contents(out) == want) << "the output differs from the plain keystream's";
      EXPECT_EQ(memcmp(st.ri, ref.ri, sizeof st.ri), 0);
      EXPECT_EQ(st.rr, ref.rr);
      EXPECT_EQ(st.next, ref.next);
      EXPECT_EQ(memcmp(st.pool, ref.pool, sizeof st.pool), 0) << "the keystream goes on where it should";
      close(out);
    }
  }
  chooseform(*saved);
}

// The threads the process has.
int threadcount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// Which path a loop takes shows in its threads: a reader and a writer,
// and with a crew one more for each stretch but the first.  A crew only
// for an input that may reach the threshold, and only where more than one
// processor is there to be had.
TEST(BlockloopPaths, ACrewOnlyAboveTheThresholdOnMoreThanOneProcessor) {
  struct threadcase {
    const char* what;
    size_t bytes;
    int64_t limit;
    unsigned stretches;
    bool oneprocessor;
    int crewthreads;  // the crew's threads that must show; -1: as many as the processors allow
  };
  // A sanitizer may start a thread of its own with the first thread the
  // process starts: let that be before any count.
  std::thread([] {}).join();
  const int allowed = static_cast<int>(stretchesallowed()) - 1;
  const threadcase cases[] = {
      {"four stretches", 3 << 20, -1, 4, false, 3},
      {"two stretches", 3 << 20, -1, 2, false, 1},
      {"as the processors allow", 3 << 20, -1, 0, false, allowed},
      {"one stretch", 3 << 20, -1, 1, false, 0},
      {"below the threshold", 3 << 20, crewminbytes - 2, 4, false, 0},
      {"on one processor", 3 << 20, -1, 0, true, 0},
  };
  for (const threadcase& k : cases) {
    SCOPED_TRACE(k.what);
    const bytes data = randombytes(k.bytes, 43);
    cipherstate st = startedstate();
    cipherstate ref = st;
    bytes want(data.begin(), data.begin() + static_cast<ptrdiff_t>(k.limit < 0 ? k.bytes : static_cast<size_t>(k.limit)));
    convbufplain(ref, want.data(), want.size());
    struct counted {
      int most = 0;
    } c;
    uint8_t spare[blockbytes];
    blockjob j;
    j.st = &st;
    j.in = memfile(data);
    const int out = memfile({});
    j.out = out;
    j.limit = k.limit;
    j.stretches = k.stretches;
    j.spare = spare;
    j.ctx = &c;
    j.written = [](void* ctx, size_t) {
      counted& cc = *static_cast<counted*>(ctx);
      cc.most = std::max(cc.most, threadcount());
    };
    const int before = threadcount();
    loopresult r;
    {
      oneprocessor one(k.oneprocessor);
      r = blockloop(j);
    }
    EXPECT_EQ(r.end, loopend::done);
    EXPECT_TRUE(contents(out) == want) << "the output differs from the plain keystream's";
    // The reader may be gone once the input is all read; the writer is
    // there while it writes.
    if (k.crewthreads > 0) {
      EXPECT_GE(c.most - before, 1 + k.crewthreads);
    }
    EXPECT_LE(c.most - before, 2 + k.crewthreads);
    close(j.in);
    close(out);
  }
}

}  // namespace
