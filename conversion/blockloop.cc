// The block loop.  A chunk of many blocks goes round reader, converter,
// writer and back to the reader.  Each step waits, asleep, only when the
// step before it is behind; with chunks this large a handoff comes once per
// quarter megabyte, so sleeping and waking costs nothing next to the data,
// and three threads are right on one processor as on many: none of them
// ever takes processor time from the others by waiting.
//
// Each chunk is read whole unless the input ends in it or delivers slowly
// (then its whole blocks go on), and converted in blocks of blockbytes, so
// the keystream meets the same bytes, block by block, whichever pieces the
// input arrives in.  Memory stays at ringchunks chunks whatever the
// input's size.
#include "conversion/blockloop.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "cipher/layout.h"
#include "conversion/stretches.h"
#include "platform/fullio.h"

namespace {

// One chunk for each of the three steps, and a fourth that lets the
// reader and the writer go on while the converting thread is busy with
// the caller's hook (VekU writes a screen line for each block).
constexpr unsigned ringchunks = 4;
// Write-back of an output that is to be flushed is started each time this
// much more of it has been written.
constexpr uint64_t writebackbytes = uint64_t{8} << 20;

// The kernel copies between a buffer and the page cache much more slowly
// when (destination - source) mod the page size lies in 1..63.  A
// chunk is whole pages, so every read and write of one starts at the same
// page offsets: the chunk's own, and the file's, which is 0 for plain data
// and conbytes for an enciphered body, whether read or written.  The chunks
// sit at one page offset clear of the slow range for all of these.
constexpr size_t pagebytes = 4096;
constexpr bool slowcopy(size_t dest, size_t src) {
  const size_t d = (dest % pagebytes + pagebytes - src % pagebytes) % pagebytes;
  return d >= 1 && d <= 63;
}
constexpr bool clearofslowcopy(size_t at) {
  for (const size_t fileat : {size_t{0}, conbytes}) {
    if (slowcopy(at, fileat) || slowcopy(fileat, at)) return false;
  }
  return true;
}
constexpr size_t chunkoffset = 256;
static_assert(clearofslowcopy(chunkoffset));
static_assert(chunkbytes % pagebytes == 0);

struct chunk {
  uint8_t* data = nullptr;
  size_t n = 0;         // bytes to convert and write
  int err = 0;          // errno of the failed read, else 0
  bool failed = false;  // the input failed after these n bytes
  bool last = false;    // nothing follows this chunk
};

struct ringstate {
  int in = -1, out = -1;
  bool wholeblocks = false;
  bool limited = false;
  uint64_t left = 0;     // bytes still to read when limited
  bool regularin = false;  // the input is a regular file, which never delivers slowly
  const uint8_t* carryfrom = nullptr;  // the part of a block read ahead of the chunk handed on
  size_t carried = 0;
  size_t capacity = 0;   // bytes of each chunk
  uint8_t* memory = nullptr;
  size_t memorybytes = 0;
  chunk chunks[ringchunks];

  bool writeback = false;
  off_t writebackfrom = 0;  // output offset from which write-back is still to be started
  uint64_t unstarted = 0;   // bytes written since

  // The three counts of chunks that have passed each step, and the flags,
  // change only under m.
  std::mutex m;
  std::condition_variable readercv, convertercv, writercv;
  uint64_t filled = 0, converted = 0, written = 0;
  bool stopped = false;  // nothing more is read or written
  bool writing = false;  // a write is in progress
  bool writefailed = false;
  bool readerdone = false, writerdone = false;  // the threads have ended
  int writeerr = 0;
  size_t writeok = 0;  // bytes of the failed chunk that were written

  ~ringstate() {
    if (memory != nullptr) {
      wipe(memory, memorybytes);
      free(memory);
    }
  }
};

// Whether a read of fd would return at once.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

// Reads the next chunk: to its capacity, or to what the limit leaves.  An
// input that is not a regular file may deliver slowly (a pipe, a
// terminal); once whole blocks are in hand and nothing more is there to be
// read, they go on at once, and the rest of a block is carried over to the
// next chunk, so the output never waits for input it does not need.
void fill(ringstate& r, chunk& c) {
  size_t got = 0;
  if (r.carried > 0) {
    memmove(c.data, r.carryfrom, r.carried);
    got = r.carried;
    r.carried = 0;
  }
  size_t want = r.capacity;
  if (r.limited && got + r.left < want) want = got + static_cast<size_t>(r.left);
  int err = 0;
  bool early = false;
  while (got < want) {
    if (!r.regularin && got >= blockbytes && !readable(r.in)) {
      early = true;
      break;
    }
    const ssize_t k = read(r.in, c.data + got, want - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (k == 0) break;
    got += static_cast<size_t>(k);
    if (r.limited) r.left -= static_cast<uint64_t>(k);
  }
  c.err = err;
  c.failed = false;
  c.last = false;
  c.n = got;
  if (early) {
    c.n = got - got % blockbytes;
    r.carryfrom = c.data + c.n;
    r.carried = got - c.n;
  } else if (got < want) {
    c.last = true;
    c.failed = err != 0 || r.wholeblocks;
    // The block the input failed in is not read whole.
    if (r.wholeblocks) c.n = got - got % blockbytes;
  } else if (r.limited && r.left == 0) {
    c.last = true;
  }
}

// Converts n bytes from the chunk's start (the chunk, or it and the next
// one, which follows it in memory), whose blocks are whole but for the
// last of the input: the keystream runs on over them as over one block.
// With a crew, nextn is the size of what is converted after them when
// that is already read, and behind tells that more than the chunk was
// read when it was taken.
void convert(const blockjob& job, chunk& c, size_t n, crew* cr = nullptr, size_t nextn = 0, bool behind = false) {
  if (cr != nullptr)
    crewconvert(*cr, *job.st, c.data, n, nextn, behind);
  else
    convbuf(*job.st, c.data, n);
}

// Whether chunk k and the one after it are read and may be converted as
// one: the first full and the input going on after it, the two next to
// each other in memory.  Called under the ring's lock.
bool pairable(const ringstate& r, uint64_t k) {
  const chunk& c = r.chunks[k % ringchunks];
  return r.filled > k + 1 && k % ringchunks + 1 < ringchunks && c.n == r.capacity && !c.last && !c.failed;
}

// The crew for the overlapped loop's stretches, when the job may have them.
crew* crewfor(const blockjob& job) {
  if (job.limit >= 0 && job.limit < crewminbytes) return nullptr;
  const unsigned n = job.stretches != 0 ? job.stretches : stretchesallowed();
  return n >= 2 ? startcrew(n) : nullptr;
}

struct crewend {
  crew* c;
  ~crewend() { endcrew(c); }
};

// Writes the chunk; returns the bytes written, err set when that is not
// all of them.
size_t emit(ringstate& r, const chunk& c, int& err) {
  const ioresult w = writefull(r.out, c.data, c.n);
  err = w.err;
  const size_t done = w.bytes;
  if (r.writeback) {
    r.unstarted += done;
    if (r.unstarted >= writebackbytes) {
      // Only a start: a failure to store shows at the flush that follows.
      sync_file_range(r.out, r.writebackfrom, static_cast<off_t>(r.unstarted), SYNC_FILE_RANGE_WRITE);
      r.writebackfrom += static_cast<off_t>(r.unstarted);
      r.unstarted = 0;
    }
  }
  return done;
}

// Tells the caller of the blocks of a chunk of n bytes that lie whole in
// its first done bytes, the ones written.
void report(const blockjob& job, size_t n, size_t done) {
  if (job.written == nullptr) return;
  for (size_t at = 0; at < n; at += blockbytes) {
    const size_t len = std::min(blockbytes, n - at);
    if (at + len > done) return;
    job.written(job.ctx, len);
  }
}

// The size of the block of a chunk of n bytes in which a write failed
// after ok bytes.
size_t failedblock(size_t n, size_t ok) {
  const size_t at = ok - ok % blockbytes;
  return std::min(blockbytes, n - at);
}

loopresult runplain(const blockjob& job, ringstate& r) {
  chunk& c = r.chunks[0];
  for (;;) {
    fill(r, c);
    convert(job, c, c.n);
    int err = 0;
    const size_t done = emit(r, c, err);
    report(job, c.n, done);
    if (done < c.n) return {loopend::writeerror, err, failedblock(c.n, done)};
    if (c.failed) return {loopend::readerror, c.err};
    if (c.last) return {};
  }
}

void readchunks(std::shared_ptr<ringstate> r) {
  for (uint64_t i = 0;; i++) {
    {
      std::unique_lock<std::mutex> g(r->m);
      r->readercv.wait(g, [&] { return r->stopped || r->filled - r->written < ringchunks; });
      if (r->stopped) return;
    }
    chunk& c = r->chunks[i % ringchunks];
    fill(*r, c);
    const bool last = c.last;
    {
      std::lock_guard<std::mutex> g(r->m);
      r->filled++;
    }
    r->convertercv.notify_one();
    if (last) return;
  }
}

void writechunks(std::shared_ptr<ringstate> r) {
  for (uint64_t i = 0;; i++) {
    {
      std::unique_lock<std::mutex> g(r->m);
      r->writercv.wait(g, [&] { return r->stopped || r->converted > i; });
      if (r->stopped) return;
      r->writing = true;
    }
    // Once handed back, the chunk is the reader's.
    const chunk& c = r->chunks[i % ringchunks];
    const size_t n = c.n;
    const bool last = c.last;
    int err = 0;
    const size_t done = emit(*r, c, err);
    {
      std::lock_guard<std::mutex> g(r->m);
      r->writing = false;
      if (done < n) {
        r->writefailed = true;
        r->writeerr = err;
        r->writeok = done;
        r->stopped = true;
      } else {
        r->written++;
      }
    }
    r->convertercv.notify_all();
    r->readercv.notify_one();
    if (done < n || last) return;
  }
}

// The ring of the loop in progress, stopped when the process exits in the
// middle of it.  A loop at a time is watched; the programs run no more.
std::atomic<ringstate*> watched{nullptr};

void stopatexit() {
  ringstate* r = watched.load();
  if (r == nullptr) return;
  std::unique_lock<std::mutex> g(r->m);
  r->stopped = true;
  r->readercv.notify_all();
  r->writercv.notify_all();
  // A write in progress is let finish; the writer starts no other.
  r->convertercv.wait(g, [&] { return !r->writing; });
}

struct watch {
  ringstate* r;
  bool mine = false;
  explicit watch(ringstate* ring) : r(ring) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(stopatexit); });
    ringstate* none = nullptr;
    mine = watched.compare_exchange_strong(none, r);
  }
  ~watch() {
    if (mine) watched.store(nullptr);
  }
};

// Starts step on a thread of its own, which marks done when it ends.  The
// threads are detached and the loop waits for their marks instead of
// joining them: the reader may be left to a read that never returns, and a
// process that exits in the middle of a loop has no thread left to join.
void spawn(std::shared_ptr<ringstate> r, void (*step)(std::shared_ptr<ringstate>), bool ringstate::*done) {
  std::thread([r, step, done] {
    step(r);
    std::lock_guard<std::mutex> g(r->m);
    r.get()->*done = true;
    r->convertercv.notify_all();
  }).detach();
}

loopresult runoverlapped(const blockjob& job, std::shared_ptr<ringstate> r) {
  bool writer = false;
  try {
    spawn(r, writechunks, &ringstate::writerdone);
    writer = true;
    spawn(r, readchunks, &ringstate::readerdone);
  } catch (const std::exception&) {  // no thread to be had
    if (writer) {
      std::unique_lock<std::mutex> g(r->m);
      r->stopped = true;
      r->writercv.notify_all();
      r->convertercv.wait(g, [&] { return r->writerdone; });
      r->stopped = false;
    }
    return runplain(job, *r);
  }
  watch w(r.get());
  // Started with the first chunk large enough to be cut into stretches.
  crewend team{nullptr};
  bool crewtried = false;

  size_t sizes[ringchunks] = {};    // bytes of the chunks converted and not yet reported
  uint64_t next = 0;                // the chunk to convert next
  uint64_t reported = 0;            // chunks whose blocks the caller was told of
  bool more = true;                 // chunks are still to come
  loopresult result;
  // Converts chunk after chunk; between them, and at the end until all is
  // written, tells the caller of the blocks written.
  for (;;) {
    uint64_t written = 0;
    bool ready = false, failed = false;
    // Chunks to convert at once: two, with a crew, when both are read and
    // lie one after the other; and the bytes of what follows them, once read.
    unsigned take = 1;
    size_t nextn = 0;
    bool behind = false;  // more than the chunk to convert was read
    {
      std::unique_lock<std::mutex> g(r->m);
      r->convertercv.wait(g, [&] {
        const bool todo = more ? r->filled > next : r->written == next;
        return todo || r->writefailed || r->written > reported;
      });
      written = r->written;
      failed = r->writefailed;
      ready = more && r->filled > next;
      if (ready) {
        behind = r->filled > next + 1;
        if (team.c != nullptr && pairable(*r, next)) take = 2;
        const uint64_t after = next + take;
        if (!r->chunks[(after - 1) % ringchunks].last && r->filled > after) {
          nextn = r->chunks[after % ringchunks].n;
          if (team.c != nullptr && pairable(*r, after)) nextn += r->chunks[(after + 1) % ringchunks].n;
        }
      }
    }
    for (; reported < written; reported++) {
      const size_t n = sizes[reported % ringchunks];
      report(job, n, n);
    }
    if (failed) {
      const size_t n = sizes[reported % ringchunks];
      report(job, n, r->writeok);
      result = {loopend::writeerror, r->writeerr, failedblock(n, r->writeok)};
      break;
    }
    if (!more && reported == next) break;
    if (!ready) continue;
    chunk& c = r->chunks[next % ringchunks];
    if (!crewtried && c.n >= stretchminbytes) {
      team.c = crewfor(job);
      crewtried = true;
    }
    const chunk& end = r->chunks[(next + take - 1) % ringchunks];
    convert(job, c, take == 2 ? c.n + end.n : c.n, team.c, nextn, behind);
    for (unsigned k = 0; k < take; k++) sizes[(next + k) % ringchunks] = r->chunks[(next + k) % ringchunks].n;
    if (end.failed) result = {loopend::readerror, end.err};
    more = !end.last;
    next += take;
    {
      std::lock_guard<std::mutex> g(r->m);
      r->converted = next;
    }
    r->writercv.notify_one();
  }
  // A failed write does not wait for the reader, which may be blocked
  // for good; it reads no more once it returns.
  std::unique_lock<std::mutex> g(r->m);
  r->convertercv.wait(g, [&] { return r->writerdone && (r->readerdone || r->writefailed); });
  return result;
}

}  // namespace

bool writebackpays(int fd) {
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  return fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
}

loopresult blockloop(const blockjob& job) {
  std::shared_ptr<ringstate> r;
  try {
    r = std::make_shared<ringstate>();
  } catch (const std::bad_alloc&) {
  }
  ringstate local;  // for the plain loop when not even the ring can be had
  ringstate& s = r ? *r : local;
  s.in = job.in;
  s.out = job.out;
  s.wholeblocks = job.wholeblocks;
  struct stat sb;
  s.regularin = fstat(job.in, &sb) == 0 && S_ISREG(sb.st_mode);
  s.limited = job.limit >= 0;
  s.left = s.limited ? static_cast<uint64_t>(job.limit) : 0;
  s.writeback = job.flushed && writebackpays(job.out);
  if (s.writeback) {
    const off_t at = lseek(job.out, 0, SEEK_CUR);
    s.writebackfrom = at < 0 ? 0 : at;
  }
  if (r) s.memory = static_cast<uint8_t*>(aligned_alloc(pagebytes, ringchunks * chunkbytes + pagebytes));
  if (s.memory == nullptr) {
    s.capacity = blockbytes;
    s.chunks[0].data = job.spare;
    return runplain(job, s);
  }
  s.memorybytes = ringchunks * chunkbytes + pagebytes;
  s.capacity = chunkbytes;
  for (unsigned k = 0; k < ringchunks; k++) s.chunks[k].data = s.memory + chunkoffset + k * chunkbytes;
  if (job.mode == loopmode::plain) return runplain(job, s);
  return runoverlapped(job, r);
}
