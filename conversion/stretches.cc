// The crew: a thread for each stretch but the first, which is the calling
// thread's, woken once per chunk.  The calling thread converts the first
// stretch on the true state, so the pool it leaves is the true pool at the
// second stretch's start.  Each other thread converts its stretch from a
// zero pool, which then holds what the stretch adds to the pool, its
// delta; the true pool at the start of each stretch is the one before it
// XOR the delta of the stretch before: each thread takes its
// predecessor's as soon as both are there, hands its own on, and puts its
// stretch right with it.  Meanwhile the calling thread works out where the
// next chunk's stretches start, which needs the generators alone, and at
// the end takes the pool on over the last stretch.
//
// Where the stretches start depends only on the generators at the chunk's
// start, its size and its cut, so a plan made ahead, which keeps its cut,
// is checked against the first two before it is used.
//
// How long each stretch takes depends on more than its length: the first
// needs no fix-up but its thread walks the next chunk besides, and a
// processor may be shared with other work.  So the crew measures, as it
// goes, each thread's cost per byte of converting and of the fix-up and
// the walk's time, and cuts each chunk so that the threads end together:
// the later stretches' conversions no earlier than the first's, since
// each fix-up needs the pool that the first leaves.
//
// The waits are short, some microseconds, and come once per chunk: a
// thread looks for a while before it sleeps, since waking a sleeping
// thread costs about as much as the wait itself.  It looks for a bounded
// time, not for the whole gap until the next chunk, so that waiting on a
// slow input or output costs no processor time.
#include "conversion/stretches.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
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
  unsigned m = 0;  // stretches
  size_t at[maxstretches + 1] = {};  // byte offsets; at[k]..at[k + 1] is stretch k
  genpoint start[maxstretches];
  genpoint end;  // after the whole chunk
};

using clock = std::chrono::steady_clock;

// How long a thread looks for a change before it sleeps, at most.  Each
// kind of wait learns how long to look: twice as long as before (and a
// little), up to that, after a wait that was over within it; half as long
// after one that outlasted it.  So a thread that waits on a slow input or
// output for most chunks soon goes to sleep at once.
constexpr clock::duration longestlook = std::chrono::microseconds(50);
constexpr clock::duration shortlook = std::chrono::microseconds(2);

struct looker {
  clock::duration look = longestlook;
};

struct worker {
  cipherstate st;                  // its stretch's state; after converting, its pool is the delta
  uint16_t pool[poolsize] = {};    // the true pool at its stretch's start (from the second on)
  std::atomic<uint32_t> go{0};     // the last round it was given a stretch in
  std::atomic<uint32_t> ready{0};  // the round for which the true pool after its stretch can be had
  clock::duration converting{};    // what the last round's conversion and fix-up took
  clock::duration fixing{};
  looker forpool;
  std::thread thread;
};

}  // namespace

struct crew {
  unsigned n = 0;             // stretches
  worker* workers = nullptr;  // n of them, in memory that is never moved; the first's is only its flag
  unsigned threads = 0;       // workers 1 to threads have theirs; the calling thread is the first
  // A round of work: the calling thread sets the job, then gives each
  // worker in it the round's number; each does its part and counts
  // pending down.
  uint32_t rounds = 0;
  std::atomic<uint32_t> pending{0};
  bool stop = false;
  // The stretches the chunks are cut into now: fewer while the input or
  // the output is the slower, so that no thread works for nothing.
  unsigned active = 0;
  cipherstate* st = nullptr;
  uint8_t* data = nullptr;
  const plan* current = nullptr;
  plan plans[2];       // the chunk being converted and the one after it
  cipherstate walker;  // the generators walked ahead; its pool stays unused
  uint32_t weight[maxstretches] = {};
  // The costs measured so far, in seconds per byte (walk: per chunk), as
  // running averages; 0 until measured.
  double convcost[maxstretches] = {};
  double fixcost[maxstretches] = {};
  double walk = 0;
  std::atomic<bool> busy{false};  // a chunk is being converted
  looker forcrew;                 // the calling thread's wait for the others
};

namespace {

// Waits until a changes from old: looking for a while, then asleep.
uint32_t await(const std::atomic<uint32_t>& a, uint32_t old, looker& l) {
  uint32_t now = a.load(std::memory_order_acquire);
  if (now != old) return now;
  const auto from = clock::now();
  const auto until = from + l.look;
  while (clock::now() < until) {
    for (int k = 0; k < 32; k++) {
      now = a.load(std::memory_order_acquire);
      if (now != old) return now;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  a.wait(old, std::memory_order_acquire);
  l.look = clock::now() - from <= longestlook ? std::min(longestlook, 2 * l.look + shortlook) : l.look / 2;
  return a.load(std::memory_order_acquire);
}

// Waits until a reaches at least want; whether it had to.
void awaitatleast(const std::atomic<uint32_t>& a, uint32_t want, looker& l) {
  for (uint32_t now = a.load(std::memory_order_acquire); now < want;) now = await(a, now, l);
}

// Plans a chunk of n bytes in m stretches.
void makeplan(crew& c, plan& p, const genpoint& from, size_t n, unsigned m) {
  p.m = m;
  cutstretches(c.weight, p.m, n, p.at);
  putpoint(c.walker, from);
  for (unsigned k = 0; k < p.m; k++) {
    p.start[k] = pointof(c.walker);
    // The last stretch may end in half a word, which still takes a whole one.
    skipwords(c.walker, (p.at[k + 1] - p.at[k] + 1) / 2);
  }
  p.end = pointof(c.walker);
  p.n = n;
  p.made = true;
}

void handon(worker& w, uint32_t round) {
  w.ready.store(round, std::memory_order_release);
  w.ready.notify_all();
}

// Stretch k (from 1) of round `round`: converted from a zero pool, then
// put right with the true pool at its start once the stretch before hands
// it on.
void dostretch(crew& c, unsigned k, uint32_t round) {
  worker& w = c.workers[k];
  const plan& p = *c.current;
  uint8_t* at = c.data + p.at[k];
  const size_t len = p.at[k + 1] - p.at[k];
  const auto t0 = clock::now();
  putpoint(w.st, p.start[k]);
  std::memset(w.st.pool, 0, sizeof w.st.pool);
  convbuf(w.st, at, len);
  w.converting = clock::now() - t0;
  // w.st.pool is now the delta.  The true pool after the first stretch is
  // the calling thread's own; each later one is the one before XOR its
  // delta.
  const worker& before = c.workers[k - 1];
  awaitatleast(before.ready, round, w.forpool);
  const uint16_t* truepool = c.st->pool;
  if (k > 1) {
    const uint16_t* from = k == 2 ? c.st->pool : before.pool;
    for (int i = 0; i < poolsize; i++) w.pool[i] = static_cast<uint16_t>(from[i] ^ before.st.pool[i]);
    truepool = w.pool;
  }
  handon(w, round);
  const auto t1 = clock::now();
  putpoint(w.st, p.start[k]);
  // The overlay leaves w.st.pool, the delta, as it is.
  overlay(w.st, truepool, at, len);
  w.fixing = clock::now() - t1;
}

void work(crew& c, unsigned k) {
  uint32_t seen = 0;
  looker forround;
  for (;;) {
    seen = await(c.workers[k].go, seen, forround);
    if (c.stop) return;
    dostretch(c, k, seen);
    if (c.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) c.pending.notify_one();
  }
}

// Starts a round for stretches 1 to m - 1.
uint32_t round(crew& c, unsigned m) {
  const uint32_t now = ++c.rounds;
  c.pending.store(m - 1, std::memory_order_relaxed);
  for (unsigned k = 1; k < m; k++) {
    c.workers[k].go.store(now, std::memory_order_release);
    c.workers[k].go.notify_one();
  }
  return now;
}

void waitround(crew& c) {
  for (uint32_t p = c.pending.load(std::memory_order_acquire); p != 0; p = c.pending.load(std::memory_order_acquire))
    await(c.pending, p, c.forcrew);
}

double seconds(clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes a measurement into a running average.
void average(double& into, double now) { into = into == 0 ? now : 0.75 * into + 0.25 * now; }

// Takes in the costs of a round over plan p, conv0 the time of the first
// stretch's conversion and walked the time of the walk over the next
// chunk's walkedbytes (none: 0), and
// sets the weights the next plans cut by.  With a the cost per byte of
// converting and f of the fix-up, the later stretches end together at T
// when each has T / (a + f) bytes, and the first, with the walk's time W
// after it, when it has (T - W) / a; T follows from the chunk's size.  Its
// conversion should end no later than the others': else they wait for it.
void balance(crew& c, const plan& p, clock::duration conv0, clock::duration walked, size_t walkedbytes) {
  const double bytes = static_cast<double>(p.n);
  for (unsigned k = 0; k < p.m; k++) {
    const double len = static_cast<double>(p.at[k + 1] - p.at[k]);
    if (len < 2) continue;
    if (k == 0) {
      average(c.convcost[0], seconds(conv0) / len);
    } else {
      average(c.convcost[k], seconds(c.workers[k].converting) / len);
      average(c.fixcost[k], seconds(c.workers[k].fixing) / len);
    }
  }
  if (walkedbytes > 0) average(c.walk, seconds(walked) / static_cast<double>(walkedbytes));
  const unsigned m = c.active;
  if (m < 2) return;
  double rate = 0;  // bytes per second of the later stretches together
  for (unsigned k = 1; k < m; k++) {
    if (c.convcost[k] + c.fixcost[k] <= 0 || c.convcost[0] <= 0) return;  // not yet measured
    rate += 1 / (c.convcost[k] + c.fixcost[k]);
  }
  const double a0 = c.convcost[0];
  const double w = c.walk * bytes;
  double t = (bytes + w / a0) / (1 / a0 + rate);
  double first = std::max(0.0, (t - w) / a0);
  // The first conversion no longer than the quickest of the others.
  for (unsigned k = 1; k < m; k++) first = std::min(first, t * c.convcost[k] / (c.convcost[k] + c.fixcost[k]) / a0);
  t = (bytes - first) / rate;
  double len[maxstretches];
  len[0] = first;
  for (unsigned k = 1; k < m; k++) len[k] = t / (c.convcost[k] + c.fixcost[k]);
  for (unsigned k = 0; k < m; k++) {
    const double scaled = len[k] / bytes * evenweight * m;
    c.weight[k] = static_cast<uint32_t>(std::clamp(scaled, double{leastweight}, double{mostweight}));
  }
}

void wipecrew(crew& c) {
  for (unsigned k = 0; k < c.n; k++) {
    erase(c.workers[k].st);
    wipe(c.workers[k].pool, sizeof c.workers[k].pool);
  }
  erase(c.walker);
  wipe(c.plans, sizeof c.plans);
}

// The crew of the loop in progress, whose copies of the keystream's state
// are wiped when the process exits in the middle of the loop (VekU's
// Ctrl-Break from a written hook, between chunks).  The programs run one
// loop at a time.
std::atomic<crew*> live{nullptr};

void wipeatexit() {
  crew* c = live.load();
  if (c != nullptr && !c->busy.load()) wipecrew(*c);
}

}  // namespace

void cutstretches(const uint32_t* weight, unsigned n, size_t bytes, size_t* at) {
  uint64_t total = 0;
  for (unsigned k = 0; k < n; k++) total += weight[k];
  at[0] = 0;
  uint64_t before = 0;
  for (unsigned k = 1; k < n; k++) {
    before += weight[k - 1];
    // In 128-bit arithmetic: a chunk's bytes times the weights may pass 64 bits.
    const auto words = static_cast<unsigned __int128>(bytes / 2) * before / (total == 0 ? 1 : total);
    at[k] = std::max(at[k - 1], 2 * static_cast<size_t>(words));
  }
  at[n] = bytes;
}

unsigned stretchesallowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set) - 1;
  return n < static_cast<int>(fewestpaying) ? 1 : static_cast<unsigned>(std::min(n, static_cast<int>(mostgiven)));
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
  c->active = n;
  for (unsigned k = 0; k < n; k++) c->weight[k] = evenweight;
  try {
    for (unsigned k = 1; k < n; k++, c->threads++) c->workers[k].thread = std::thread(work, std::ref(*c), k);
  } catch (const std::exception&) {  // no thread to be had
  }
  if (c->threads < n - 1) {
    endcrew(c);
    return nullptr;
  }
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(wipeatexit); });
  crew* none = nullptr;
  live.compare_exchange_strong(none, c);
  return c;
}

void endcrew(crew* c) {
  if (c == nullptr) return;
  crew* self = c;
  live.compare_exchange_strong(self, nullptr);
  c->stop = true;
  round(*c, c->threads + 1);
  for (unsigned k = 1; k <= c->threads; k++) c->workers[k].thread.join();
  wipecrew(*c);
  delete[] c->workers;
  delete c;
}

const uint32_t* crewweights(const crew& c) { return c.weight; }

void crewconvert(crew& c, cipherstate& st, uint8_t* data, size_t n, size_t nextn, bool behind) {
  // Converting behind the input: one stretch more from now on, else one
  // fewer; but never fewer than pay, other than none.
  const unsigned m = c.active;
  if (behind)
    c.active = std::min(c.n, m == 1 ? fewestpaying : m + 1);
  else
    c.active = m <= fewestpaying ? 1 : m - 1;
  const genpoint from = pointof(st);
  plan* p = nullptr;
  for (plan& q : c.plans)
    if (q.made && q.n == n && q.start[0] == from) p = &q;
  if (n < stretchminbytes || st.next < 0 || st.next >= ngen || (p == nullptr && m < 2)) {
    for (plan& q : c.plans) q.made = false;
    convbuf(st, data, n);
    return;
  }
  if (p == nullptr) {
    p = &c.plans[0];
    makeplan(c, *p, from, n, m);
  }
  c.current = p;
  c.st = &st;
  c.data = data;
  c.busy.store(true);
  const uint32_t now = round(c, p->m);
  const auto t0 = clock::now();
  convbuf(st, data, p->at[1]);
  handon(c.workers[0], now);
  const auto t1 = clock::now();
  // The next chunk starts where this one ends, whatever its pool.
  plan& after = c.plans[p == &c.plans[0] ? 1 : 0];
  after.made = false;
  if (nextn >= stretchminbytes && c.active >= 2) makeplan(c, after, p->end, nextn, c.active);
  const auto walked = clock::now() - t1;
  waitround(c);
  balance(c, *p, t1 - t0, walked, after.made ? nextn : 0);
  // The pool at the last stretch's start and its delta give the pool at
  // the chunk's end.
  const worker& last = c.workers[p->m - 1];
  const uint16_t* lastpool = p->m == 2 ? st.pool : last.pool;
  for (int i = 0; i < poolsize; i++) st.pool[i] = static_cast<uint16_t>(lastpool[i] ^ last.st.pool[i]);
  // The overlay leaves the last stretch's generators where the chunk ends.
  putpoint(st, pointof(last.st));
  p->made = false;
  c.busy.store(false);
}
