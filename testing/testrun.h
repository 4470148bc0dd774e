// Helpers for the process tests of VEKP and VEKN: a fresh directory per
// case, running a command in it with chosen standard streams, and the
// expected results computed straight from the cipher core.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/layout.h"
#include "testing/tempdir.h"

namespace testrun {

using bytes = std::vector<uint8_t>;


inline bytes readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void writefile(const std::string& path, const bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void writefile(const std::string& path, const std::string& s) {
  writefile(path, bytes(s.begin(), s.end()));
}

inline bool exists(const std::string& path) {
  struct stat sb;
  return lstat(path.c_str(), &sb) == 0;
}

inline bytes randombytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

struct result {
  int status = -1;  // exit status, or 128 + signal
  std::string err;  // everything written to the error stream
};

// Where a command's standard input comes from and standard output goes.
struct streams {
  std::string in = "/dev/null";   // opened for reading
  std::string out = "/dev/null";  // created or emptied
  int infd = -1;                  // used instead of in when >= 0
  bool unprivileged = false;      // as root, run as the user nobody
  std::string err;                // error stream's file; errpathof(dir) if empty
  std::vector<int> closed;        // standard descriptors (0 to 2) closed at the start
  long long filelimit = -1;       // file-size limit in bytes when >= 0
  long long addresslimit = -1;    // address-space limit in bytes when >= 0
  bool cores = false;             // core dumps allowed as large as the hard limit lets them
  std::vector<std::string> env;   // NAME=value set in the command's environment
};

// The environment that preloads the library of system-call faults at
// shim (testing/faults.cc) into a command, failing the calls faults names
// ("dirsync:5").  The address sanitizer must then be told that its
// runtime is not the first library.
inline std::vector<std::string> faultenv(const std::string& shim, const std::string& faults) {
  const char* asan = getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + shim, "VEKFAULTS=" + faults,
          std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

// True when the command can run as a user who is not root: the user
// nobody when this process is root, else this process's own user.
inline bool canrununprivileged() { return geteuid() != 0 || getpwuid(65534) != nullptr; }

// True when every directory on the way to path lets other users pass, so
// that the user nobody can reach it.
inline bool othersreach(const std::string& path) {
  std::filesystem::path p = std::filesystem::absolute(path);
  for (;;) {
    struct stat sb;
    if (stat(p.c_str(), &sb) != 0 || !(sb.st_mode & S_IXOTH)) return false;
    if (p == p.root_path()) return true;
    p = p.parent_path();
  }
}

// The build tree may lie where only root may go (under /root, or a home of
// mode 0700), so a program run as nobody is run from a copy in a directory
// of its own under /tmp, made once per program and removed at exit.
inline std::string reachablecopy(const std::string& exe) {
  struct copies {
    std::vector<std::pair<std::string, std::string>> made;  // program, its copy
    ~copies() {
      for (const auto& m : made) vektest::removetree(std::filesystem::path(m.second).parent_path());
    }
  };
  static copies c;
  for (const auto& m : c.made)
    if (m.first == exe) return m.second;
  std::string d = "/tmp/vekexe.XXXXXX";
  if (mkdtemp(d.data()) == nullptr || chmod(d.c_str(), 0755) != 0) abort();
  const std::string copy = d + "/" + std::filesystem::path(exe).filename().string();
  std::error_code ec;
  std::filesystem::copy_file(exe, copy, ec);
  if (ec || chmod(copy.c_str(), 0755) != 0) abort();
  c.made.emplace_back(exe, copy);
  return copy;
}

inline std::string errpathof(const std::string& dir) { return dir + "/../.stderr." + std::filesystem::path(dir).filename().string(); }

// Starts the command in dir; its error stream goes to errpathof(dir).
inline pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                   const streams& io = {}) {
  std::string errpath = io.err.empty() ? errpathof(dir) : io.err;
  const bool dropping = io.unprivileged && geteuid() == 0;
  const std::string prog = dropping ? reachablecopy(exe) : exe;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    int in = io.infd >= 0 ? io.infd : open(io.in.c_str(), O_RDONLY);
    int out = open(io.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) _exit(121);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : io.closed) close(fd);
    for (const std::string& e : io.env) putenv(strdup(e.c_str()));
    // A command starts with the signals' usual actions, whatever this test
    // process ignores.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (io.filelimit >= 0) {
      struct rlimit lim = {static_cast<rlim_t>(io.filelimit), static_cast<rlim_t>(io.filelimit)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(124);
    }
    if (io.cores) {
      struct rlimit lim;
      getrlimit(RLIMIT_CORE, &lim);
      lim.rlim_cur = lim.rlim_max;
      if (setrlimit(RLIMIT_CORE, &lim) != 0) _exit(125);
    }
    if (dropping && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(123);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Last: this process's own allocations would not fit under it.
    if (io.addresslimit >= 0) {
      struct rlimit lim = {static_cast<rlim_t>(io.addresslimit), static_cast<rlim_t>(io.addresslimit)};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    execv(prog.c_str(), argv.data());
    _exit(122);
  }
  return pid;
}

inline std::string errorstream(const std::string& dir, const std::string& errpath = "") {
  bytes e = readfile(errpath.empty() ? errpathof(dir) : errpath);
  return std::string(e.begin(), e.end());
}

// Waits for the command, killing it after timeoutms.
inline result finish(pid_t pid, const std::string& dir, int timeoutms = 120000, const std::string& errpath = "") {
  int ws = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
  for (;;) {
    pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result res;
  res.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  res.err = errorstream(dir, errpath);
  unlink((errpath.empty() ? errpathof(dir) : errpath).c_str());
  return res;
}

inline result run(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                  const streams& io = {}, int timeoutms = 120000) {
  return finish(spawn(exe, args, dir, io), dir, timeoutms, io.err);
}

// Address-space limits for a run short of memory at one allocation or
// another: from a little below the least exe starts in (below it the
// loader cannot map the program, status 127) over the next two MiB, in
// steps of 8 KiB.  Empty when exe does not start under 64 MiB.
inline std::vector<long long> memorylimits(const std::string& exe, const std::string& dir) {
  const long long kib = 1024;
  streams io;
  for (long long limit = 1024 * kib; limit <= 65536 * kib; limit += 64 * kib) {
    io.addresslimit = limit;
    if (run(exe, {"--version"}, dir, io).status == 127) continue;
    std::vector<long long> limits;
    for (long long l = limit - 64 * kib; l <= limit + 2048 * kib; l += 8 * kib) limits.push_back(l);
    return limits;
  }
  return {};
}

// What /proc shows of a running process: the soft core-file limit, the
// memory it has locked, and the owner of its status file (root for a
// process that is not dumpable, whatever user it runs as).
struct procview {
  std::string corelimit;
  long lockedkb = -1;
  uid_t statusowner = static_cast<uid_t>(-1);
};

inline procview viewprocess(pid_t pid) {
  procview v;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream limits(base + "/limits");
  for (std::string line; std::getline(limits, line);) {
    const std::string name = "Max core file size";
    if (line.rfind(name, 0) != 0) continue;
    size_t start = line.find_first_not_of(' ', name.size());
    if (start != std::string::npos) v.corelimit = line.substr(start, line.find(' ', start) - start);
  }
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmLck:", 0) == 0) v.lockedkb = std::stol(line.substr(6));
  struct stat sb;
  if (stat((base + "/status").c_str(), &sb) == 0) v.statusowner = sb.st_uid;
  return v;
}

// Polls until pred() holds or timeoutms pass; returns pred().
template <typename F>
bool waitfor(F pred, int timeoutms = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the command with its standard input fed through a pipe in pieces
// of the given sizes (cycled), with a short pause after each.
inline result runpieces(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                        const bytes& data, const std::vector<size_t>& pieces, const std::string& out) {
  // A command that stops reading early must fail the case, not kill the
  // test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  if (pipe(p) != 0) abort();
  std::thread writer([&] {
    size_t pos = 0, k = 0;
    while (pos < data.size()) {
      size_t n = std::min(pieces[k++ % pieces.size()], data.size() - pos);
      if (write(p[1], data.data() + pos, n) != static_cast<ssize_t>(n)) break;
      pos += n;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(p[1]);
  });
  streams io;
  io.infd = p[0];
  io.out = out;
  // The child must not inherit the write end, or its input never ends.
  fcntl(p[1], F_SETFD, FD_CLOEXEC);
  result r = run(exe, args, dir, io);
  close(p[0]);
  writer.join();
  return r;
}

// Runs a shell script (as /bin/sh -c) and returns its exit status.
inline int shell(const std::string& script) {
  int ws = system(script.c_str());
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// True when this process may make a private mount namespace with its own
// small tmpfs, which the full-disk cases need.
inline bool canmounttmpfs() {
  static int ok = -1;
  if (ok < 0) {
    ok = geteuid() == 0 &&
         shell("unshare -m sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=16k tmpfs \"$d\" && umount \"$d\"; "
               "r=$?; rmdir \"$d\"; exit $r' >/dev/null 2>&1") == 0;
  }
  return ok == 1;
}

// Cipher-core reference: seeds of a key text as the commands prepare it.
inline cipherstate keyed(std::string text) {
  cipherstate st;
  bytes t(text.begin(), text.end());
  standard(t.data(), t.size());
  makekey(st, t.data(), t.size(), keyform::command);
  convkey(st, keyform::command);
  return st;
}

inline bytes blockbytesof(const conblock& b) {
  bytes out(conbytes);
  putblock(b, out.data());
  return out;
}

// The key's own first block (makecon of its seeds): where a chain began
// when initialisation took it from the key, before it took its block from
// the random source.
inline bytes firstcon(const std::string& key) {
  cipherstate st = keyed(key);
  return blockbytesof(makecon(st, st.rs));
}

// The enciphered file of data under key, started from the block con, and
// the block that the encipherment leaves in VEK.CON.
struct enciphered {
  bytes file;
  bytes next;
};

inline enciphered encipherwith(const std::string& key, const bytes& con, const bytes& data) {
  cipherstate st = keyed(key);
  initpool(st, getblock(con.data()));
  bytes body = data;
  for (size_t pos = 0; pos < body.size(); pos += blockbytes)
    convbuf(st, body.data() + pos, std::min(blockbytes, body.size() - pos));
  enciphered e;
  e.file = con;
  e.file.insert(e.file.end(), body.begin(), body.end());
  e.next = blockbytesof(makecon(st, st.rc));
  return e;
}

// The block an encipherment from con puts in VEK.CON before its first
// record is written: the one that follows con in the chain.
inline bytes nextcon(const std::string& key, const bytes& con) { return encipherwith(key, con, bytes()).next; }

inline bytes concat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first records of every output of a test, complete or partial: no
// block may start two of them, nor be left in VEK.CON for the next one.
struct headledger {
  std::vector<bytes> heads;
  // Notes the first record of the file at path, if it has one; false when
  // an earlier output started with it already.
  bool note(const std::string& path) {
    bytes f = readfile(path);
    if (f.size() < conbytes) return true;
    f.resize(conbytes);
    if (seen(f)) return false;
    heads.push_back(f);
    return true;
  }
  bool seen(const bytes& head) const { return std::find(heads.begin(), heads.end(), head) != heads.end(); }
};

// Milliseconds a call of f takes.
template <typename F>
double timed(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Moments at which a run is ended in the kill tests, as fractions of the
// time a whole run takes: at the start, during the stream, about its end
// and well after it.
inline const std::vector<double> killmoments = {0, 0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0, 1.2, 3.0};

// Ends the run pid by sig at moment (a fraction of killmoments) of a whole
// run of wholems milliseconds, and waits for it.
inline result killedat(pid_t pid, double moment, double wholems, int sig, const std::string& dir) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(wholems * moment * 1000)));
  kill(pid, sig);
  return finish(pid, dir);
}

// A link planted, as root runs the program, in a working directory that
// is sticky and that everyone may write (as /tmp is): who owns the link
// and the directory, and whether the link is followed.  Only another
// user's link in a directory that is not theirs is refused.
struct plantcase {
  const char* what;
  uid_t linkowner, dirowner;
  bool followed;
};
inline constexpr uid_t nobodyid = 65534;
inline const plantcase plantcases[] = {
    {"another user's link", nobodyid, 0, false},
    {"root's own link", 0, 0, true},
    {"the directory owner's link", nobodyid, nobodyid, true},
};

// The names in a folder, sorted.
inline std::vector<std::string> namesin(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The scene of one process test: a fresh working directory w/ (where the
// command runs and finds VEK.CON) inside a scratch folder for the files that
// must lie outside it.
struct casedir {
  std::string base, dir;
  void make() {
    base = vektest::maketempdir("vekcmd");
    dir = base + "/w";
    mkdir(dir.c_str(), 0755);
  }
  void removeall() { vektest::removetree(base); }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  std::string outside(const std::string& name) const { return base + "/" + name; }
  std::vector<std::string> listing() const { return namesin(dir); }
  // Writes the first block of key as VEK.CON in the working directory.
  bytes firstconfile(const std::string& key) {
    bytes con = firstcon(key);
    writefile(at("VEK.CON"), con);
    return con;
  }
  // The folder, outside the working directory, of a planted link's target
  // "precious".
  std::string victimdir() const { return outside("victim"); }
  std::string victimfile() const { return victimdir() + "/precious"; }
  // Plants name in the working directory as c says, a link to a fresh
  // victim file that holds precious; false if the owners could not be set.
  bool plantlink(const plantcase& c, const std::string& name, const bytes& precious) {
    vektest::removetree(victimdir());
    mkdir(victimdir().c_str(), 0755);
    writefile(victimfile(), precious);
    std::filesystem::remove(at(name));
    std::filesystem::create_symlink(victimfile(), at(name));
    return lchown(at(name).c_str(), c.linkowner, c.linkowner) == 0 &&
           chown(dir.c_str(), c.dirowner, c.dirowner) == 0 && chmod(dir.c_str(), 01777) == 0;
  }
  // What the victim folder holds, so that nothing made beside the target
  // goes unseen.
  std::vector<std::string> victimlisting() const { return namesin(victimdir()); }
  // The working directory root's again and closed to others.
  bool unplant() { return chown(dir.c_str(), 0, 0) == 0 && chmod(dir.c_str(), 0755) == 0; }
};

// Opens the scene to the user nobody: the scratch folder may be passed,
// the working directory written.
inline void opentonobody(casedir& c) {
  chmod(c.base.c_str(), 0755);
  chmod(c.dir.c_str(), 0777);
}

// One case of a table of runs in a hostile setting: the arguments, what
// the case sets up before the run, the status and error stream the run
// must end with, and what it must leave behind.
struct hostilecase {
  const char* what;
  std::vector<std::string> args;
  std::function<void(streams&)> prepare;
  int status;
  std::string err;
  std::function<void()> check;
};

// What a case keeps going while the command runs: a helper thread, told
// by ended that the run is over, and a descriptor held open to the end of
// the case.
struct casehelper {
  std::thread thread;
  std::atomic<bool> ended{false};
  int heldfd = -1;

  // Makes a FIFO at path, writes text into it once the command opens it
  // and keeps it open until the run is over.
  void feedfifo(const std::string& path, const std::string& text) {
    if (mkfifo(path.c_str(), 0600) != 0) abort();
    thread = std::thread([this, path, text] {
      int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
      waitfor([&] { return ended.load(); }, 60000);
      close(fd);
    });
  }
  void endrun() {
    ended = true;
    if (thread.joinable()) thread.join();
  }
  void endcase() {
    if (heldfd >= 0) close(heldfd);
    heldfd = -1;
    ended = false;
  }
};

// Runs each case in a scene of its own: scene() lays out a fresh working
// directory and gives the streams, the case prepares, the command runs and
// its results are checked.
inline void runhostile(const std::string& exe, casedir& c, casehelper& h, const std::vector<hostilecase>& cases,
                       const std::function<streams()>& scene) {
  for (const hostilecase& k : cases) {
    SCOPED_TRACE(k.what);
    c.removeall();
    c.make();
    streams io = scene();
    k.prepare(io);
    result r = run(exe, k.args, c.dir, io, 30000);
    h.endrun();
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.err, k.err);
    k.check();
    h.endcase();
  }
}

// Checks a running command that holds its key (started with cores
// allowed): its core limit is 0, its key material is locked in memory
// and, when it runs as a user other than root, it is not dumpable; then
// makes it abort and checks that it dumped no core.
inline void expectnocoredump(pid_t pid, bool asnobody) {
  procview v = viewprocess(pid);
  EXPECT_EQ(v.corelimit, "0");
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer makes mlock do nothing
  EXPECT_GT(v.lockedkb, 0);
#endif
  if (asnobody) {
    EXPECT_EQ(v.statusowner, 0u) << "the process is dumpable";
  }
  kill(pid, SIGABRT);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(ws));
  EXPECT_EQ(WTERMSIG(ws), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(ws));
}

}  // namespace testrun
