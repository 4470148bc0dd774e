#include "command/command.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

void writebanner(const bannertext& b) {
  fprintf(stderr, "\n%s\n%s\n%s\n\n", b.name, b.version, b.author);
  fprintf(stderr, "%s\n%s\n%s\n%s\n", b.usage[0], b.usage[1], b.usage[2], b.usage[3]);
}

void ignorebrokenpipe() { signal(SIGPIPE, SIG_IGN); }

bool allocate(commandstate& c) {
  c.buf = new (std::nothrow) uint8_t[blockbytes];
  c.st = new (std::nothrow) cipherstate;
  return c.buf != nullptr && c.st != nullptr;
}

long readkeyfile(int fd, uint8_t* out) {
  // keyfilechars characters and a CR LF behind them are all that can
  // decide the first line.
  const size_t want = keyfilechars + 2;
  int err = 0;
  size_t got = readfull(fd, out, want, err);
  if (err != 0) {
    wipe(out, want);
    errno = err;
    return -1;
  }
  size_t n = 0;
  for (size_t i = 0; i < got && n < keyfilechars; i++) {
    uint8_t ch = out[i];
    if (ch == 0x1A || ch == '\n') break;
    if (ch == '\r' && i + 1 < got && out[i + 1] == '\n') break;
    out[n++] = ch;
  }
  size_t len = strnlen(reinterpret_cast<const char*>(out), n);
  wipe(out + len, want - len);
  return static_cast<long>(len);
}

// Opens arg as a key file.  A directory is not a key file: DOS could not
// open one, so its name is key text.
static int openkeyfile(const char* arg) {
  int fd = open(arg, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat sb;
  if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool preparekey(commandstate& c, char* arg) {
  uint8_t* text = c.buf;
  size_t n = 0;
  int fd = openkeyfile(arg);
  if (fd >= 0) {
    long len = readkeyfile(fd, c.buf);
    int err = errno;
    close(fd);
    if (len < 0) {
      errno = err;
      return false;
    }
    n = static_cast<size_t>(len);
  } else {
    n = strlen(arg);
    if (n < blockbytes) {
      memcpy(c.buf, arg, n);
      c.buf[n] = 0;
      wipe(arg, n);
    } else {
      // Longer than buf: prepare the key where it stands; makekey wipes
      // each byte as it uses it.
      text = reinterpret_cast<uint8_t*>(arg);
    }
  }
  standard(text, n);
  makekey(*c.st, text, n, keyform::command);
  convkey(*c.st, keyform::command);
  wipe(text, n);
  return true;
}

// The plain loop: one buffer, read, convert, write in turn.  Taken when
// the threads of the overlapped loop cannot be had or would only take
// turns on too few processors.
static loopresult blockloopplain(commandstate& c, int in, int out) {
  for (;;) {
    int err = 0;
    size_t n = readfull(in, c.buf, blockbytes, err);
    // Bytes that arrived before a failed read are converted and written,
    // as a stream read hands them over before it reports the error.
    if (n > 0) {
      convbuf(*c.st, c.buf, n);
      if (!writefull(out, c.buf, n)) return {loopend::writeerror, errno};
    }
    if (err != 0) return {loopend::readerror, err};
    if (n < blockbytes) return {};
  }
}

// The overlapped loop.  Writing a block to a file on tmpfs costs nearly as
// much as converting it, and reading it about a third of that; done in
// turn, the three add up.  Here a reader thread fills blocks ahead, this thread
// converts them and a writer thread writes them, so the slowest of the
// three sets the pace.  Each of the ringblocks buffers goes round reader,
// converter, writer and back to the reader; a counted handoff between each
// two steps tells the next one that a buffer is ready, so a step waits only
// when it is a whole ring ahead.  Blocks are read, converted and written in
// order, each filled to blockbytes unless the input ends in it, so the
// keystream meets the same bytes as in the plain loop, and memory stays at
// ringblocks buffers whatever the input's size.
//
// Failures keep the plain loop's outcomes: a read error travels with the
// block it ended and is reported once everything before it is written; a
// failed write stops the writer and wakes the converter, which ends the loop
// at once.  The reader may then be blocked for good in a read from a pipe
// that never ends, so it is left behind, never waited for; it keeps its own
// share of the ring, which outlives the loop for it.

constexpr unsigned ringblocks = 3;

// A thread that waits for the next buffer spins this long before it
// sleeps.  Buffers come once per converted block, some 15 microseconds
// apart; putting the reader and the writer to sleep and waking them again
// for each block cost more than the reads and writes that were hidden.
constexpr auto spintime = std::chrono::microseconds(25);

// A count of buffers handed from one step to the next.
struct handoff {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<unsigned> count{0};     // changed only under m
  std::atomic<bool> stopped{false};  // the loop ended early: nothing more comes
};

static void give(handoff& h) {
  {
    std::lock_guard<std::mutex> g(h.m);
    h.count++;
  }
  h.cv.notify_one();
}

static void spinpause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits for a buffer; false when the loop was stopped instead.
static bool take(handoff& h) {
  if (h.count.load() == 0) {
    auto until = std::chrono::steady_clock::now() + spintime;
    while (h.count.load() == 0 && !h.stopped.load() && std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 16; i++) spinpause();
    }
  }
  std::unique_lock<std::mutex> g(h.m);
  h.cv.wait(g, [&] { return h.count.load() > 0 || h.stopped.load(); });
  if (h.stopped.load()) return false;
  h.count--;
  return true;
}

static void stop(handoff& h) {
  {
    std::lock_guard<std::mutex> g(h.m);
    h.stopped = true;
  }
  h.cv.notify_all();
}

struct ringblock {
  uint8_t data[blockbytes];
  size_t n = 0;
  int err = 0;  // errno of the read that failed after these n bytes, else 0
};

// The input's last block: a failed read or the end of the input ends it.
static bool lastblock(const ringblock& b) { return b.err != 0 || b.n < blockbytes; }

struct blockring {
  ringblock block[ringblocks];
  int in = -1, out = -1;
  handoff empty;      // the reader may fill
  handoff filled;     // the converter may convert
  handoff converted;  // the writer may write
  bool writefailed = false;  // set by the writer before it stops the others
  int writeerr = 0;          // errno of that write
};

static void readblocks(std::shared_ptr<blockring> r) {
  for (uint64_t i = 0;; i++) {
    if (!take(r->empty)) return;
    ringblock& b = r->block[i % ringblocks];
    b.n = readfull(r->in, b.data, blockbytes, b.err);
    bool last = lastblock(b);
    give(r->filled);
    if (last) return;
  }
}

static void writeblocks(std::shared_ptr<blockring> r) {
  for (uint64_t i = 0;; i++) {
    if (!take(r->converted)) return;
    ringblock& b = r->block[i % ringblocks];
    if (b.n > 0 && !writefull(r->out, b.data, b.n)) {
      r->writeerr = errno;
      r->writefailed = true;
      stop(r->filled);
      stop(r->empty);
      return;
    }
    bool last = lastblock(b);
    give(r->empty);
    if (last) return;
  }
}

// Three threads pay only with a processor for each; on fewer they take
// turns, and their spinning takes time from the conversion.
static bool enoughprocessors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 3;
}

loopresult blockloop(commandstate& c, int in, int out, loopmode mode) {
  if (mode == loopmode::plain || (mode == loopmode::bymachine && !enoughprocessors()))
    return blockloopplain(c, in, out);
  std::shared_ptr<blockring> r;
  std::thread writer, reader;
  try {
    r = std::make_shared<blockring>();
    r->in = in;
    r->out = out;
    r->empty.count = ringblocks;
    writer = std::thread(writeblocks, r);
    reader = std::thread(readblocks, r);
  } catch (const std::exception&) {  // no memory or no thread
    if (writer.joinable()) {
      // An empty last block ends the writer before anything was read.
      r->block[0].n = 0;
      give(r->converted);
      writer.join();
    }
    return blockloopplain(c, in, out);
  }

  loopresult result;
  for (uint64_t i = 0;; i++) {
    if (!take(r->filled)) break;  // the writer failed
    ringblock& b = r->block[i % ringblocks];
    if (b.n > 0) convbuf(*c.st, b.data, b.n);
    bool last = lastblock(b);
    if (b.err != 0) result = {loopend::readerror, b.err};
    give(r->converted);
    if (last) break;
  }
  // The writer ends after the last block or at a failed write; neither
  // waits for the reader.
  writer.join();
  if (r->writefailed) {
    reader.detach();
    return {loopend::writeerror, r->writeerr};
  }
  reader.join();
  for (ringblock& b : r->block) wipe(b.data, blockbytes);
  return result;
}

conresult claimcon(commandstate& c) { return conclaim(c.claim, *c.st, false); }

conresult finishcon(commandstate& c) {
  uint8_t final[conbytes];
  putblock(makecon(*c.st, c.st->rc), final);
  return confinish(c.claim, final);
}

conresult initcon(commandstate& c) {
  uint8_t first[conbytes];
  putblock(makecon(*c.st, c.st->rs), first);
  return coninit(first);
}

bool readheader(int fd, uint8_t block[conbytes], int& err) {
  return readfull(fd, block, conbytes, err) == conbytes;
}

void start(commandstate& c, const uint8_t block[conbytes]) { initpool(*c.st, getblock(block)); }

void finish(commandstate& c) {
  if (c.st != nullptr) erase(*c.st);
  if (c.buf != nullptr) wipe(c.buf, blockbytes);
  delete c.st;
  delete[] c.buf;
  c.st = nullptr;
  c.buf = nullptr;
}
