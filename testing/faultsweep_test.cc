// Every call that can fail, failed in turn.  For each scene of the table
// the commands are run once to count the calls of each kind (faultinject.h),
// then once for every call of every kind with that call failed (and, where
// legal, come short or interrupted), and once with a kill just before and
// just after it.  After every run the three rules of the system are checked
// in one place (checkrun):
//
// - no keystream serves two outputs: no first record equals an earlier one
//   or the block VEK.CON holds afterwards, and VEK.CON is a whole block;
// - no file is lost or half converted under its own name: a file converted
//   in place is the original or the complete result, a symbolic link stays a
//   link, and nothing is left beside it unless the run was killed (and then
//   only a temporary its owner alone may read);
// - status 0 only with the complete, correct result (deciphered and
//   compared), every other status with its own message.
//
// Faultsweep.Subset runs with the ordinary tests; Faultsweep.Full, the whole
// table, only when VEK_FAULT_SWEEP is "full" (CI's sweep, ctest -L faultsweep).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/faultinject.h"
#include "testing/testrun.h"

using namespace testrun;

namespace {

const std::string vekn = VEKN_PATH;
const std::string vekp = VEKP_PATH;
const std::string faultlib = FAULTLIB_PATH;
const std::string key = "a key for every fault";

enum class program { pipecommand, filecommand };
enum class task { init, encipher, decipher };
// Where the data lies and what the command is told.
enum class layout {
  pipe,          // VEKP: standard input "in", standard output "out"
  newfile,       // VEKN key in out
  inplace,       // VEKN key f f
  inplacenamed,  // VEKN key f f where the file system has no files without a name
  inplacelink,   // VEKN key f f, f a symbolic link to ../real/f
  linkedcon,     // VEKN key in out, VEK.CON a hard link to ../shared/VEK.CON
  symlinkedcon,  // VEKN key in out, VEK.CON a symbolic link to ../shared/VEK.CON
  swapped,       // VEKN key f f, while someone trades f for L, a link to ../real/victim
};

struct scene {
  const char* name;
  program prog;
  task what;
  layout where;
  size_t bytes;  // of plain data
  bool ordinary;  // also in the subset that runs with the ordinary tests
};

const scene table[] = {
    {"mode I", program::pipecommand, task::init, layout::pipe, 0, false},
    {"key alone", program::filecommand, task::init, layout::newfile, 0, false},
    {"encipher 0 B", program::pipecommand, task::encipher, layout::pipe, 0, false},
    {"encipher 5 KiB", program::pipecommand, task::encipher, layout::pipe, 5000, true},
    {"encipher 3 MiB", program::pipecommand, task::encipher, layout::pipe, 3 << 20, false},
    {"decipher 5 KiB", program::pipecommand, task::decipher, layout::pipe, 5000, false},
    {"to a new file", program::filecommand, task::encipher, layout::newfile, 70000, false},
    {"decipher to a new file", program::filecommand, task::decipher, layout::newfile, 70000, false},
    {"in place", program::filecommand, task::encipher, layout::inplace, 40000, true},
    {"decipher in place 3 MiB", program::filecommand, task::decipher, layout::inplace, (3 << 20) + 7, false},
    {"in place 9 MiB, written back as it goes", program::filecommand, task::encipher, layout::inplace, 9 << 20, false},
    {"in place, named temporaries", program::filecommand, task::encipher, layout::inplacenamed, 40000, true},
    {"in place through a link", program::filecommand, task::encipher, layout::inplacelink, 40000, true},
    {"hard-linked VEK.CON", program::filecommand, task::encipher, layout::linkedcon, 5000, true},
    {"symlinked VEK.CON", program::filecommand, task::encipher, layout::symlinkedcon, 5000, false},
    {"in place, traded for a link", program::filecommand, task::encipher, layout::swapped, 40000, true},
};

// What each kind of call is made to do besides the two kills.
std::vector<std::string> faultsof(int kind, layout where) {
  // The trade is made before the call: whatever the command checked
  // before it no longer holds.  Made before the rename that puts the
  // result in place it is a gap no look can close: sweep leaves that
  // one call out.
  if (where == layout::swapped) return {"exchange"};
  switch (static_cast<faultkind>(kind)) {
    case faultkind::read:
    case faultkind::write:
      return {"fail", "short", "eintr"};
    // Calls that a signal may interrupt: a lock waited for, the open of a
    // slow file, a close or a truncation on a network file system.
    case faultkind::flock:
    case faultkind::close:
    case faultkind::open:
    case faultkind::ftruncate:
      return {"fail", "eintr"};
    // A file that another process removes between two looks.
    case faultkind::stat:
      return {"fail", "enoent"};
    default:
      return {"fail"};
  }
}

// The messages of a command by status: S stands for the line that starts
// a conversion, which some failures come after; R for the "return =" line.
struct messagerow {
  int status;
  std::string pattern;
};

const std::vector<messagerow> veknmessages = {
    {0, "\n(En|De)cipher\nreturn = 0\n"},
    {1, "VEKN: read error no. [0-9]+\n"},
    {2, "S?VEKN: write error no. [0-9]+\n"},
    {3, "S?VEKN: not enough memory\n"},
    {4, "VEKN: cannot open VEK.CON, error no. [0-9]+\n"},
    {5, "VEKN: cannot write VEK.CON, error no. [0-9]+\n"},
    {6, "Continuation file VEK.CON updated\n"},
    {7, "VEKN: cannot open IN error no. [0-9]+\n"},
    {8, "VEKN: cannot open OUT error no. [0-9]+\n"},
    {9, "VEKN: cannot open VEK.CON, error no. [0-9]+\n"},
    {10, "VEKN: cannot read VEK.CON, error no. [0-9]+\n"},
    {11, "VEKN: write error no. [0-9]+\n"},
    {12, "VEKN: read error no. [0-9]+\n"},
    {13, "SVEKN: read error no. [0-9]+\nreturn = 13\n"},
    {14, "S?VEKN: cannot open VEK.CON, error no. [0-9]+\nreturn = 14\n"},
    {15, "S?VEKN: cannot write VEK.CON, error no. [0-9]+\nreturn = 15\n"},
};

const std::vector<messagerow> vekpmessages = {
    {0, "\n(En|De)cipher\nreturn = 0\n"},
    {1, "S?VEKP: (not enough memory|read error no. [0-9]+)\n"},
    {2, "S?VEKP: (write error no. [0-9]+|cannot open VEK.CON, error no. [0-9]+)\n"},
    {3, "VEKP: cannot write VEK.CON, error no. [0-9]+\n"},
    {4, "Continuation file VEK.CON updated\n"},
    {7, "VEKP: cannot open VEK.CON, error no. [0-9]+\n"},
    {8, "VEKP: cannot read VEK.CON, error no. [0-9]+\n"},
    {9, "VEKP: write error no. [0-9]+\n"},
    {10, "VEKP: read error no. [0-9]+\n"},
    {11, "SVEKP: read error no. [0-9]+\nreturn = 11\n"},
    {12, "S?VEKP: cannot open VEK.CON, error no. [0-9]+\nreturn = 12\n"},
    {13, "S?VEKP: cannot write VEK.CON, error no. [0-9]+\nreturn = 13\n"},
};

bool documented(program p, int status, const std::string& err, const std::string& in, const std::string& out) {
  for (const messagerow& m : p == program::filecommand ? veknmessages : vekpmessages) {
    if (m.status != status) continue;
    std::string re;
    for (char c : m.pattern) {
      if (c == 'S')
        re += "(\nEncipher\n|\nDecipher\n)";
      else
        re += c;
    }
    re = std::regex_replace(re, std::regex("IN"), in);
    re = std::regex_replace(re, std::regex("OUT"), out);
    return std::regex_match(err, std::regex(re));
  }
  return false;
}

// One fault: the kind of call, which one, and what becomes of it.
struct fault {
  int kind = -1;  // -1: none, the counting run
  uint64_t at = 0;
  std::string what;
  std::string swap;  // "a:b" for exchange
};

std::string describe(const fault& f) {
  if (f.kind < 0) return "no fault";
  return f.what + " at " + kindnames[f.kind] + " call " + std::to_string(f.at);
}

// The files of one scene, made once and reset before every run.  VEK.CON
// is not reset: it goes on from run to run, and every first record the
// runs wrote is in the ledger.
struct stage {
  const scene& sc;
  std::string base, work, real, sharedir, statefile;
  bytes plain;
  bytes cipher;   // the data a decipherment starts from
  bytes initial;  // VEK.CON for a mode I run to start from
  bytes victim;   // the file elsewhere that a trade puts in f's place
  std::vector<bytes> ledger;
  faultstate* counts = nullptr;

  explicit stage(const scene& s) : sc(s) {
    base = vektest::maketempdir("vekfault");
    work = base + "/w";
    real = base + "/real";
    sharedir = base + "/shared";
    statefile = base + "/state";
    mkdir(work.c_str(), 0755);
    mkdir(real.c_str(), 0755);
    mkdir(sharedir.c_str(), 0755);
    const int fd = open(statefile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(faultstate)) != 0) abort();
    void* p = mmap(nullptr, sizeof(faultstate), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) abort();
    counts = static_cast<faultstate*>(p);
    close(fd);

    plain = randombytes(sc.bytes, static_cast<uint32_t>(sc.bytes) + 11);
    const bytes start = nextcon(key, firstcon(key));
    cipher = encipherwith(key, start, plain).file;
    initial = nextcon(key, start);
    bytes con = firstcon(key);
    if (sc.where == layout::linkedcon || sc.where == layout::symlinkedcon) {
      writefile(sharedir + "/VEK.CON", con);
      if (sc.where == layout::linkedcon)
        link((sharedir + "/VEK.CON").c_str(), (work + "/VEK.CON").c_str());
      else
        symlink("../shared/VEK.CON", (work + "/VEK.CON").c_str());
    } else {
      writefile(work + "/VEK.CON", sc.what == task::init ? initial : con);
    }
    if (sc.where == layout::inplacelink) symlink("../real/f", (work + "/f").c_str());
    victim = randombytes(sc.bytes, 99);
  }
  ~stage() {
    munmap(counts, sizeof(faultstate));
    vektest::removetree(base);
  }

  bool inplace() const {
    return sc.where == layout::inplace || sc.where == layout::inplacenamed || sc.where == layout::inplacelink ||
           sc.where == layout::swapped;
  }
  std::string input() const { return sc.where == layout::inplacelink ? real + "/f" : work + (inplace() ? "/f" : "/in"); }
  std::string result() const { return inplace() ? input() : work + "/out"; }
  std::string con() const { return work + "/VEK.CON"; }
  const bytes& given() const { return sc.what == task::decipher ? cipher : plain; }

  std::vector<std::string> args() const {
    std::vector<std::string> a = {key};
    if (sc.prog == program::pipecommand) {
      if (sc.what != task::encipher) a.push_back(sc.what == task::init ? "I" : "D");
      return a;
    }
    if (sc.what == task::init) return a;
    a.push_back(inplace() ? "f" : "in");
    a.push_back(inplace() ? "f" : "out");
    if (sc.what == task::decipher) a.push_back("D");
    return a;
  }

  // The names each folder may hold after a run that was not killed.
  std::set<std::string> allowed(const std::string& dir) const {
    if (dir == work) return {"in", "out", "f", "L", "VEK.CON"};
    if (dir == real) return {"f", "victim"};
    return {"VEK.CON"};
  }

  void reset() {
    for (const std::string& dir : {work, real, sharedir})
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!allowed(dir).count(name)) vektest::removetree(e.path().string());
      }
    unlink((work + "/out").c_str());
    unlink(input().c_str());
    if (sc.what != task::init) writefile(input(), given());
    if (sc.what == task::init) writefile(con(), initial);
    chmod(con().c_str(), 0644);
    if (sc.where == layout::swapped) {
      unlink((work + "/L").c_str());
      symlink("../real/victim", (work + "/L").c_str());
      writefile(real + "/victim", victim);
    }
    memset(counts, 0, sizeof(faultstate));
  }
};

struct outcome {
  int status = -1;
  bool killed = false;
  bool fired = false;
  std::string err;
};

outcome runonce(stage& s, const fault& f) {
  s.reset();
  const std::string errpath = s.base + "/stderr";
  std::vector<std::string> env = {"LD_PRELOAD=" + faultlib, "VEKFAULT_STATE=" + s.statefile, "PATH=/usr/bin:/bin"};
  if (s.sc.where == layout::inplacenamed) env.push_back("VEKFAULT_NOTMPFILE=1");
  if (f.kind >= 0) {
    env.push_back(std::string("VEKFAULT_KIND=") + kindnames[f.kind]);
    env.push_back("VEKFAULT_AT=" + std::to_string(f.at));
    env.push_back("VEKFAULT_DO=" + f.what);
    if (!f.swap.empty()) env.push_back("VEKFAULT_SWAP=" + f.swap);
  }
  const std::string exe = s.sc.prog == program::pipecommand ? vekp : vekn;
  std::vector<std::string> args = s.args();
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string in = s.sc.prog == program::pipecommand && s.sc.what != task::init ? s.input() : "/dev/null";
  const std::string out = s.sc.prog == program::pipecommand && s.sc.what != task::init ? s.result() : "/dev/null";

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(s.work.c_str()) != 0) _exit(120);
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0) _exit(121);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    signal(SIGPIPE, SIG_DFL);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(122);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  outcome r;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.killed = WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL && f.what.starts_with("kill");
  r.fired = s.counts->fired != 0;
  bytes e = readfile(errpath);
  r.err.assign(e.begin(), e.end());
  return r;
}

// The deciphered body of an enciphered file.
bytes decipherfile(const bytes& file) {
  if (file.size() < conbytes) return {};
  bytes head(file.begin(), file.begin() + conbytes);
  bytes body(file.begin() + conbytes, file.end());
  bytes back = encipherwith(key, head, body).file;
  return bytes(back.begin() + conbytes, back.end());
}

bytes headof(const bytes& file) { return bytes(file.begin(), file.begin() + conbytes); }

bool noted(const stage& s, const bytes& head) { return std::find(s.ledger.begin(), s.ledger.end(), head) != s.ledger.end(); }

// Whether a temporary a kill left is complete, as one that had no name
// until then must be: VEK.CON's a whole block, the result's the whole
// conversion.
bool wholetemporary(const stage& s, const std::string& name, const bytes& held) {
  if (name.starts_with("VEK.CON.")) return held.size() == conbytes;
  if (s.sc.what == task::decipher) return held == s.plain;
  return held.size() == s.plain.size() + conbytes && decipherfile(held) == s.plain;
}

// The three rules, after one run.  Returns what broke, empty when nothing.
std::string checkrun(stage& s, const outcome& r) {
  const scene& sc = s.sc;
  std::string broke;
  auto fails = [&](const std::string& what) { broke += what + "; "; };
  const bytes con = readfile(s.con());

  if (!r.killed && !documented(sc.prog, r.status, r.err, s.inplace() ? "f" : "in", s.inplace() ? "f" : "out"))
    fails("status " + std::to_string(r.status) + " with \"" + r.err + "\"");

  // The keystreams: a whole VEK.CON, every first record new.
  if (con.size() != conbytes) fails("VEK.CON holds " + std::to_string(con.size()) + " bytes");
  // Whoever may read VEK.CON before a run may read it after.
  struct stat cst {};
  if (!r.killed && (stat(s.con().c_str(), &cst) != 0 || (cst.st_mode & 07777) != 0644))
    fails("VEK.CON no longer has its mode 644");
  // Every name of a linked VEK.CON sees the block of the others.
  if (sc.where == layout::linkedcon && readfile(s.sharedir + "/VEK.CON") != con)
    fails("the names of a linked VEK.CON hold different blocks");
  if (sc.what == task::init) {
    const bool donestatus = r.status == (sc.prog == program::pipecommand ? 4 : 6);
    if (donestatus && con == s.initial) fails("initialised, but VEK.CON still holds the old block");
  } else if (sc.what == task::decipher) {
    if (con != firstcon(key)) fails("a decipherment changed VEK.CON");
  }

  std::string resultpath = s.result();
  if (sc.where == layout::swapped) {
    // Whichever of the two names holds the file now: the other must be the
    // link, and the file elsewhere either untouched or, when the trade came
    // before the file was opened, converted as itself.
    struct stat fst {}, lst {};
    lstat((s.work + "/f").c_str(), &fst);
    lstat((s.work + "/L").c_str(), &lst);
    if (S_ISLNK(fst.st_mode) == S_ISLNK(lst.st_mode)) fails("f and L are not one file and one link");
    if (S_ISLNK(fst.st_mode)) resultpath = s.work + "/L";
    const bytes v = readfile(s.real + "/victim");
    const bool tradedfirst = v.size() == s.victim.size() + conbytes && decipherfile(v) == s.victim;
    if (v != s.victim && !tradedfirst) fails("the file behind the link was replaced");
    if (tradedfirst) {
      s.ledger.push_back(headof(v));
      return broke;
    }
  }
  const bool resultthere = exists(resultpath);
  const bytes res = resultthere ? readfile(resultpath) : bytes();
  if (sc.what == task::encipher) {
    const bool original = s.inplace() && res == s.plain;
    const bool complete = res.size() == s.plain.size() + conbytes && decipherfile(res) == s.plain;
    if (!original && res.size() >= conbytes) {
      const bytes head = headof(res);
      if (noted(s, head)) fails("an output starts with an earlier output's first record");
      s.ledger.push_back(head);
    }
    if (noted(s, con)) fails("VEK.CON holds a block an output started from");
    if (s.inplace() && !original && !complete) fails("the file converted in place is neither original nor result");
    if (r.status == 0) {
      if (!complete) fails("status 0 without the complete result");
      else if (con != nextcon(key, headof(res)) && con != encipherwith(key, headof(res), s.plain).next)
        fails("status 0, but VEK.CON did not move on from the output's block");
    }
  } else if (sc.what == task::decipher) {
    const bool original = s.inplace() && res == s.cipher;
    if (s.inplace() && !original && res != s.plain) fails("the file converted in place is neither original nor result");
    if (r.status == 0 && res != s.plain) fails("status 0 without the complete result");
  }

  if (sc.where == layout::inplacelink) {
    char link[256] = {};
    struct stat st {};
    if (lstat((s.work + "/f").c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        readlink((s.work + "/f").c_str(), link, sizeof link - 1) < 0 || std::string(link) != "../real/f")
      fails("the link converted through is no longer the link");
  }

  for (const std::string& dir : {s.work, s.real, s.sharedir})
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (s.allowed(dir).count(name)) continue;
      struct stat st {};
      lstat(e.path().c_str(), &st);
      if (!r.killed) fails("left behind: " + e.path().string());
      else if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0)
        fails("a kill left " + e.path().string() + " readable by others");
      else if (sc.where != layout::inplacenamed && !wholetemporary(s, name, readfile(e.path().string())))
        fails("a kill left " + e.path().string() + ", named before it was complete");
    }
  return broke;
}

// Every call of every kind in turn, for one scene; returns the number of
// runs.  kinds empty: all of them.
int sweep(const scene& sc, const std::vector<int>& kinds = {}) {
  SCOPED_TRACE(sc.name);
  stage s(sc);
  outcome counted = runonce(s, fault{});
  EXPECT_EQ(checkrun(s, counted), "") << "without a fault";
  EXPECT_EQ(counted.status, sc.what == task::init ? (sc.prog == program::pipecommand ? 4 : 6) : 0) << counted.err;
  faultstate total = *s.counts;
  std::string calls;
  for (int k = 0; k < faultkinds; k++) calls += std::string(" ") + kindnames[k] + " " + std::to_string(total.count[k]);
  printf("%s: calls%s\n", sc.name, calls.c_str());
  int runs = 1;
  for (int k = 0; k < faultkinds; k++) {
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), k) == kinds.end()) continue;
    std::vector<std::string> whats = faultsof(k, sc.where);
    if (sc.where != layout::swapped) {
      whats.push_back("killbefore");
      whats.push_back("killafter");
    }
    for (const std::string& what : whats)
      for (uint64_t n = 1;; n++) {
        if (what == "exchange" && k == static_cast<int>(faultkind::rename) && n == total.count[k]) continue;
        fault f{k, n, what, what == "exchange" ? "f:L" : ""};
        outcome r = runonce(s, f);
        runs++;
        if (!r.fired && n > total.count[k]) break;
        const std::string broke = checkrun(s, r);
        EXPECT_EQ(broke, "") << describe(f) << ": status " << r.status << ", said \"" << r.err << "\"";
        // One report for each kind and fault: the next calls would
        // mostly show the same break again.
        if (!broke.empty()) break;
      }
  }
  return runs;
}

TEST(Faultsweep, CountsTheCallsOfEachKind) {
  // The counting itself: a conversion to a new file opens, reads, writes,
  // flushes, renames, links, closes, truncates, locks, looks at files,
  // allocates and starts threads.
  stage s(table[6]);
  ASSERT_EQ(std::string(s.sc.name), "to a new file");
  outcome r = runonce(s, fault{});
  ASSERT_EQ(r.status, 0) << r.err;
  for (faultkind k : {faultkind::open, faultkind::read, faultkind::write, faultkind::fsync, faultkind::rename,
                      faultkind::link, faultkind::close, faultkind::ftruncate, faultkind::flock, faultkind::stat,
                      faultkind::alloc, faultkind::thread})
    EXPECT_GT(s.counts->count[static_cast<int>(k)], 0u) << kindnames[static_cast<int>(k)];
  // And a failure it injects is the one asked for.
  r = runonce(s, fault{static_cast<int>(faultkind::alloc), 1, "fail", ""});
  EXPECT_TRUE(r.fired);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "VEKN: not enough memory\n");
}

// With the ordinary tests: the scenes marked ordinary (VEKP, in place, a
// link, the linked VEK.CON, the trade), every call of the kinds that
// decide where a result goes, whether it is whole and what is left of it.
TEST(Faultsweep, Subset) {
  const std::vector<int> kinds = {static_cast<int>(faultkind::rename), static_cast<int>(faultkind::link),
                                  static_cast<int>(faultkind::close), static_cast<int>(faultkind::alloc),
                                  static_cast<int>(faultkind::fsync), static_cast<int>(faultkind::stat)};
  for (const scene& sc : table)
    if (sc.ordinary) sweep(sc, kinds);
}

TEST(Faultsweep, Full) {
  const char* want = getenv("VEK_FAULT_SWEEP");
  if (want == nullptr || std::string(want) != "full") GTEST_SKIP() << "the whole sweep runs with VEK_FAULT_SWEEP=full";
  int runs = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (const scene& sc : table) runs += sweep(sc);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("fault sweep: %d runs in %.1f s\n", runs, s);
}

}  // namespace
