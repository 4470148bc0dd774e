// The crew: a thread for each stretch but the first, which is the calling
// thread's, woken once per chunk.  Each converts its stretch from a zero pool, which then holds what the stretch
// adds to the pool.  The true pool at the start of each stretch is the one
// before it XOR that delta: each worker takes its predecessor's as soon as
// both are there, hands its own on, and puts its stretch right with it.
// The calling thread then works out where the next chunk's stretches
// start, which needs the generators alone, and at the end takes the pool
// on over the last stretch.
//
// Where the stretches start depends only on the generators at the chunk's
// start and its size, so a plan made ahead is checked against both before
// it is used.
//
// The waits are short, some microseconds, and come once per chunk: a
// thread looks for a while before it sleeps, since waking a sleeping
// thread costs about as much as the wait itself.
#include "conversion/stretches.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

namespace {

// The generators and rr at a place in the stream, without the pool.
struct genpoint {
  uint16_t ri[ngen] = {};
  uint16_t rr = 0;
  int next = 0;
  int repeat = 0;
  bool operator==(const genpoint&) const = default;
};

genpoint pointof(const cipherstate& st) {
  genpoint g;
  std::memcpy(g.ri, st.ri, sizeof g.ri);
  g.rr = st.rr;
  g.next = st.next;
  g.repeat = st.repeat;
  return g;
}

void putpoint(cipherstate& st, const genpoint& g) {
  std::memcpy(st.ri, g.ri, sizeof g.ri);
  st.rr = g.rr;
  st.next = g.next;
  st.repeat = g.repeat;
}

// Where the stretches of a chunk of n bytes start, from the generators at
// its start.
struct plan {
  bool made = false;
  size_t n = 0;
  size_t at[maxstretches + 1] = {};  // byte offsets; at[k]..at[k + 1] is stretch k
  genpoint start[maxstretches];
  genpoint end;  // after the whole chunk
};

struct worker {
  cipherstate st;                // its stretch's state; after converting, its pool is the delta
  uint16_t pool[poolsize] = {};  // the true pool at its stretch's start (the first's is in st)
  std::atomic<uint32_t> ready{0};  // the round for which its delta and its true pool are there
  std::thread thread;
};

}  // namespace

struct crew {
  unsigned n = 0;             // stretches
  worker* workers = nullptr;  // n of them, in memory that is never moved
  unsigned threads = 0;       // workers 1 to threads have theirs; the calling thread is the first
  // A round of work: the calling thread sets the job, then bumps go;
  // each worker does its part and counts pending down.
  std::atomic<uint32_t> go{0};
  std::atomic<uint32_t> pending{0};
  bool stop = false;
  cipherstate* st = nullptr;
  uint8_t* data = nullptr;
  const plan* current = nullptr;
  plan plans[2];  // the chunk being converted and the one after it
  cipherstate walker;  // the generators walked ahead; its pool stays unused
};

namespace {

// Waits until a changes from old: looking for a while, then asleep.
uint32_t await(const std::atomic<uint32_t>& a, uint32_t old) {
  for (int k = 0; k < 4000; k++) {
    const uint32_t now = a.load(std::memory_order_acquire);
    if (now != old) return now;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  a.wait(old, std::memory_order_acquire);
  return a.load(std::memory_order_acquire);
}

// Waits until a reaches at least want.
void awaitatleast(const std::atomic<uint32_t>& a, uint32_t want) {
  for (uint32_t now = a.load(std::memory_order_acquire); now < want;) now = await(a, now);
}

void makeplan(crew& c, plan& p, const genpoint& from, size_t n) {
  for (unsigned k = 0; k <= c.n; k++) p.at[k] = stretchstart(c.n, n, k);
  putpoint(c.walker, from);
  for (unsigned k = 0; k < c.n; k++) {
    p.start[k] = pointof(c.walker);
    // The last stretch may end in half a word, which still takes a whole one.
    skipwords(c.walker, (p.at[k + 1] - p.at[k] + 1) / 2);
  }
  p.end = pointof(c.walker);
  p.n = n;
  p.made = true;
}

// Stretch k of round `round`: converted from a zero pool, then put right
// with the true pool at its start once the stretch before hands it on.
void dostretch(crew& c, unsigned k, uint32_t round) {
  worker& w = c.workers[k];
  const plan& p = *c.current;
  uint8_t* at = c.data + p.at[k];
  const size_t len = p.at[k + 1] - p.at[k];
  putpoint(w.st, p.start[k]);
  std::memset(w.st.pool, 0, sizeof w.st.pool);
  convbuf(w.st, at, len);
  // w.st.pool is now the delta; the true pool at the start follows from
  // the one before.
  const uint16_t* truepool = c.st->pool;
  if (k > 0) {
    const worker& before = c.workers[k - 1];
    awaitatleast(before.ready, round);
    const uint16_t* from = k == 1 ? c.st->pool : before.pool;
    for (int i = 0; i < poolsize; i++) w.pool[i] = static_cast<uint16_t>(from[i] ^ before.st.pool[i]);
    truepool = w.pool;
  }
  w.ready.store(round, std::memory_order_release);
  w.ready.notify_all();
  putpoint(w.st, p.start[k]);
  // The overlay leaves w.st.pool, the delta, as it is.
  overlay(w.st, truepool, at, len);
}

void work(crew& c, unsigned k) {
  uint32_t seen = 0;
  for (;;) {
    seen = await(c.go, seen);
    if (c.stop) return;
    dostretch(c, k, seen);
    if (c.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) c.pending.notify_one();
  }
}

uint32_t round(crew& c) {
  c.pending.store(c.threads, std::memory_order_relaxed);
  const uint32_t now = c.go.fetch_add(1, std::memory_order_release) + 1;
  c.go.notify_all();
  return now;
}

void waitround(crew& c) {
  for (uint32_t p = c.pending.load(std::memory_order_acquire); p != 0; p = c.pending.load(std::memory_order_acquire))
    await(c.pending, p);
}

void wipecrew(crew& c) {
  for (unsigned k = 0; k < c.n; k++) {
    erase(c.workers[k].st);
    wipe(c.workers[k].pool, sizeof c.workers[k].pool);
  }
  erase(c.walker);
  wipe(c.plans, sizeof c.plans);
}

}  // namespace

size_t stretchstart(unsigned n, size_t bytes, unsigned k) {
  if (k == 0) return 0;
  if (k >= n) return bytes;
  // The first stretch is the calling thread's, which then works out where
  // the next chunk's stretches start, at about a twentieth of the cost of
  // converting a stretch for each of them: its stretch is shorter by as
  // much, so that all end together.  The others are equal.
  const size_t shares = (20 - n) + 20 * (n - 1);
  return 2 * (bytes / 2 * ((20 - n) + 20 * (k - 1)) / shares);
}

unsigned stretchesallowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int cpus = CPU_COUNT(&set);
  return static_cast<unsigned>(std::clamp(cpus, 1, static_cast<int>(maxstretches)));
}

crew* startcrew(unsigned n) {
  if (n < 2 || n > maxstretches) return nullptr;
  crew* c = new (std::nothrow) crew;
  if (c == nullptr) return nullptr;
  c->workers = new (std::nothrow) worker[n];
  if (c->workers == nullptr) {
    delete c;
    return nullptr;
  }
  c->n = n;
  try {
    for (unsigned k = 1; k < n; k++, c->threads++) c->workers[k].thread = std::thread(work, std::ref(*c), k);
  } catch (const std::exception&) {  // no thread to be had
  }
  if (c->threads < n - 1) {
    endcrew(c);
    return nullptr;
  }
  return c;
}

void endcrew(crew* c) {
  if (c == nullptr) return;
  c->stop = true;
  round(*c);
  for (unsigned k = 1; k <= c->threads; k++) c->workers[k].thread.join();
  wipecrew(*c);
  delete[] c->workers;
  delete c;
}

void crewconvert(crew& c, cipherstate& st, uint8_t* data, size_t n, size_t nextn) {
  if (n < stretchminbytes || st.next < 0 || st.next >= ngen) {
    convbuf(st, data, n);
    return;
  }
  const genpoint from = pointof(st);
  plan* p = nullptr;
  for (plan& q : c.plans)
    if (q.made && q.n == n && q.start[0] == from) p = &q;
  if (p == nullptr) {
    p = &c.plans[0];
    makeplan(c, *p, from, n);
  }
  c.current = p;
  c.st = &st;
  c.data = data;
  const uint32_t now = round(c);
  dostretch(c, 0, now);
  // The next chunk starts where this one ends, whatever its pool.
  plan& after = c.plans[p == &c.plans[0] ? 1 : 0];
  after.made = false;
  if (nextn >= stretchminbytes) makeplan(c, after, p->end, nextn);
  waitround(c);
  // The pool at the last stretch's start and its delta give the pool at
  // the chunk's end.
  const worker& last = c.workers[c.n - 1];
  const uint16_t* lastpool = c.n == 1 ? st.pool : last.pool;
  for (int i = 0; i < poolsize; i++) st.pool[i] = static_cast<uint16_t>(lastpool[i] ^ last.st.pool[i]);
  // The overlay leaves the last stretch's generators where the chunk ends.
  putpoint(st, pointof(last.st));
  p->made = false;
}
