// The continuation-file module: reads by the two rules, replacement that
// leaves the old file whole on failure, and the lock.
#include "conversion/confile.h"
#include "testing/lockholder.h"
#include "testing/tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

class Confile : public ::testing::Test {
 protected:
  cipherstate keyed{};  // any state: the claims here only read and move VEK.CON on
  vektest::tempdir tmp{"vekcon"};
  const std::string dir = tmp.path;
  const std::string path = tmp.at("VEK.CON");
  void put(const bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  bytes get() {
    std::ifstream f(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bytes block(uint8_t first) {
    bytes b(conbytes);
    for (size_t i = 0; i < conbytes; i++) b[i] = static_cast<uint8_t>(first + 7 * i);
    return b;
  }
};

TEST_F(Confile, ReadByLength) {
  struct readcase {
    size_t size;
    bool exact;
    confault fault;
  } cases[] = {
      {18, false, confault::none}, {18, true, confault::none},    {40, false, confault::none},
      {19, true, confault::length}, {17, true, confault::length}, {17, false, confault::read},
      {0, false, confault::read},  {0, true, confault::length},
  };
  for (const readcase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.exact ? " exact" : ""));
    bytes content(c.size);
    for (size_t i = 0; i < c.size; i++) content[i] = static_cast<uint8_t>(i * 13 + 1);
    put(content);
    conclaimed claimed;
    conresult r = conclaim(claimed, keyed, c.exact, path);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.err, 0);
    if (r.ok()) {
      EXPECT_TRUE(std::equal(claimed.block, claimed.block + conbytes, content.begin()));
    } else {
      EXPECT_EQ(get(), content) << "a read that failed replaces nothing";
    }
  }
  std::filesystem::remove(path);
  conclaimed claimed;
  conresult r = conclaim(claimed, keyed, false, path);
  EXPECT_EQ(r.fault, confault::open);
  EXPECT_EQ(r.err, ENOENT);
}

TEST_F(Confile, ReplaceWritesExactlyOneBlock) {
  put(bytes(100, 0xEE));
  bytes b = block(3);
  EXPECT_TRUE(coninit(b.data(), path).ok());
  EXPECT_EQ(get(), b);
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
  // Permissions given to the old file stay.
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(coninit(block(4).data(), path).ok());
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0604u);
  EXPECT_EQ(get(), block(4));
  std::filesystem::remove(path);
  EXPECT_TRUE(coninit(b.data(), path).ok());
  EXPECT_EQ(get(), b);
}

// A reader that opened the old file keeps reading the old block whole;
// the name moves to the new file in one step.
TEST_F(Confile, ReplaceDoesNotTouchTheOldFile) {
  bytes old = block(1), fresh = block(2);
  put(old);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(coninit(fresh.data(), path).ok());
  uint8_t seen[conbytes];
  ASSERT_EQ(read(fd, seen, conbytes), static_cast<ssize_t>(conbytes));
  close(fd);
  EXPECT_TRUE(std::equal(seen, seen + conbytes, old.begin()));
  EXPECT_EQ(get(), fresh);
}

TEST_F(Confile, ReplaceFailuresKeepTheOldFileAndLeaveNoTemporary) {
  bytes b = block(5);
  // No directory to hold it: nothing to lock, nothing created.
  conresult r = coninit(b.data(), dir + "/nosuchdir/VEK.CON");
  EXPECT_EQ(r.fault, confault::lock);
  EXPECT_EQ(r.err, ENOENT);

  // A directory under the name cannot become VEK.CON.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((path + "/inside").c_str(), 0755), 0);
  r = coninit(b.data(), path);
  EXPECT_EQ(r.fault, confault::create);
  EXPECT_EQ(r.err, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
}

// A temporary file left by a killed process of the same id is no obstacle.
TEST_F(Confile, StaleTemporaryIsReplaced) {
  std::ofstream(path + "." + std::to_string(getpid()) + ".tmp") << "stale";
  bytes b = block(9);
  EXPECT_TRUE(coninit(b.data(), path).ok());
  EXPECT_EQ(get(), b);
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
}

// Whether another process could take the lock on the directory d now.
bool lockfree(const std::string& d) {
  const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The lock is the directory itself: what becomes of any name in it, or of
// the directory's own name, neither frees it nor gives a second holder a
// lock of its own.
TEST_F(Confile, LockHoldsWhateverBecomesOfTheNames) {
  put(block(3));
  conlockhandle lk;
  ASSERT_TRUE(conlock(lk, path).ok());
  EXPECT_FALSE(lockfree(dir));
  // Another file renamed over VEK.CON, as any replacement does.
  std::ofstream(dir + "/new") << "new";
  ASSERT_EQ(rename((dir + "/new").c_str(), path.c_str()), 0);
  EXPECT_FALSE(lockfree(dir)) << "replacing VEK.CON moves no lock";
  std::filesystem::remove(path);
  std::ofstream(dir + "/stray") << "";
  std::filesystem::remove(dir + "/stray");
  EXPECT_FALSE(lockfree(dir)) << "removing names moves no lock";
  const std::string moved = dir + ".moved";
  ASSERT_EQ(rename(dir.c_str(), moved.c_str()), 0);
  EXPECT_FALSE(lockfree(moved)) << "the directory under its new name is still locked";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  EXPECT_TRUE(lockfree(dir)) << "a new directory of the old name is another one";
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  ASSERT_EQ(rename(moved.c_str(), dir.c_str()), 0);
  conunlock(lk);
  EXPECT_EQ(lk.fd, -1);
  EXPECT_TRUE(lockfree(dir));
  conunlock(lk);  // harmless when not held

  conresult r = conlock(lk, dir + "/nosuchdir/VEK.CON");
  EXPECT_EQ(r.fault, confault::lock);
  EXPECT_EQ(r.err, ENOENT);
  EXPECT_EQ(lk.fd, -1);
}

cipherstate keyedstate(std::string text) {
  cipherstate st;
  standard(reinterpret_cast<uint8_t*>(text.data()), text.size());
  makekey(st, reinterpret_cast<uint8_t*>(text.data()), text.size(), keyform::command);
  convkey(st, keyform::command);
  return st;
}

bytes blockof(const conblock& b) {
  bytes out(conbytes);
  putblock(b, out.data());
  return out;
}

using vektest::lockholder;

// The claim reads the block, puts the one after it in place and lets go
// of the lock; the block after it is the one a keystream started from the
// block ends with.
TEST_F(Confile, ClaimMovesOnAtOnce) {
  const cipherstate st = keyedstate("claim key");
  bytes first = block(11);
  bytes longer = first;
  longer.resize(30, 0xAB);
  put(longer);
  conclaimed c;
  ASSERT_TRUE(conclaim(c, st, false, path).ok());
  EXPECT_EQ(bytes(c.block, c.block + conbytes), first);
  cipherstate run = st;
  initpool(run, getblock(first.data()));
  uint8_t data[1001] = {};
  convbuf(run, data, sizeof data);
  const bytes after = blockof(makecon(run, run.rc));
  EXPECT_EQ(bytes(c.next, c.next + conbytes), after);
  EXPECT_EQ(get(), after);
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
  EXPECT_TRUE(lockfree(dir)) << "the lock is released";

  // The next claim starts where this one left VEK.CON.
  conclaimed c2;
  ASSERT_TRUE(conclaim(c2, st, true, path).ok());
  EXPECT_EQ(bytes(c2.block, c2.block + conbytes), after);

  // Read faults leave VEK.CON as it was.
  put(bytes(30, 1));
  EXPECT_EQ(conclaim(c2, st, true, path).fault, confault::length);
  EXPECT_EQ(get(), bytes(30, 1));
  put(bytes(5, 1));
  EXPECT_EQ(conclaim(c2, st, false, path).fault, confault::read);
  std::filesystem::remove(path);
  conresult r = conclaim(c2, st, false, path);
  EXPECT_EQ(r.fault, confault::open);
  EXPECT_EQ(r.err, ENOENT);
}

// The final block replaces only the claimed one: a block claimed by
// another run meanwhile, or a new initialisation, stays.
TEST_F(Confile, FinishReplacesOnlyTheClaimedBlock) {
  conclaimed c;
  bytes next = block(20), final = block(21), other = block(22);
  std::copy(next.begin(), next.end(), c.next);
  struct finishcase {
    const char* what;
    bool present;
    bytes before, fin, after;
  } cases[] = {
      {"still claimed", true, next, final, final},
      {"claimed by another run", true, other, final, other},
      {"no change computed", true, next, next, next},
      {"longer than a block", true, [&] { bytes b = next; b.push_back(0); return b; }(), final,
       [&] { bytes b = next; b.push_back(0); return b; }()},
      {"removed", false, {}, final, {}},
  };
  for (const finishcase& fc : cases) {
    SCOPED_TRACE(fc.what);
    std::filesystem::remove(path);
    if (fc.present) put(fc.before);
    EXPECT_TRUE(confinish(c, fc.fin.data(), path).ok());
    EXPECT_EQ(std::filesystem::exists(path), fc.present);
    if (fc.present) {
      EXPECT_EQ(get(), fc.after);
    }
  }
}

// A VEK.CON reached through symbolic links is read, locked and replaced at
// its target; the links stay links.
TEST_F(Confile, SymbolicLinkStandsForItsTarget) {
  ASSERT_EQ(mkdir((dir + "/shared").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
  const std::string target = dir + "/shared/VEK.CON";
  std::filesystem::create_symlink("../shared/VEK.CON", dir + "/a/VEK.CON");
  std::filesystem::create_symlink(dir + "/a/VEK.CON", path);  // a chain: path -> a/VEK.CON -> target
  std::string t;
  ASSERT_TRUE(contarget(path, t).ok());
  EXPECT_EQ(t, dir + "/a/../shared/VEK.CON");

  // Initialisation through a dangling link creates the target.
  bytes first = block(30);
  ASSERT_TRUE(coninit(first.data(), path).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/a/VEK.CON"));
  std::ifstream f(target, std::ios::binary);
  EXPECT_EQ(bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), first);

  const cipherstate st = keyedstate("shared");
  conclaimed c;
  ASSERT_TRUE(conclaim(c, st, true, path).ok());
  EXPECT_EQ(bytes(c.block, c.block + conbytes), first);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(get(), bytes(c.next, c.next + conbytes));
  EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "a", "shared"}));

  // Whoever holds the target's directory holds up a claim through the link.
  lockholder holder(dir + "/shared");
  static lockholder* toend;
  static long waited;
  toend = &holder;
  waited = 0;
  conclaimed later;
  ASSERT_TRUE(conclaim(later, st, true, path, [](long ms) {
                waited = ms;
                if (ms >= 100) toend->release();
              }).ok());
  EXPECT_GE(waited, 100);
  EXPECT_EQ(bytes(later.block, later.block + conbytes), bytes(c.next, c.next + conbytes));
}

// A VEK.CON with other names is rewritten in place: every name sees the
// new block.
TEST_F(Confile, HardLinksAreKept) {
  ASSERT_EQ(mkdir((dir + "/b").c_str(), 0755), 0);
  const std::string other = dir + "/b/VEK.CON";
  bytes first = block(40);
  first.resize(25, 0x11);
  put(first);
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  const cipherstate st = keyedstate("linked");
  conclaimed c;
  ASSERT_TRUE(conclaim(c, st, false, other).ok());
  EXPECT_EQ(get(), bytes(c.next, c.next + conbytes));
  struct stat a, b;
  ASSERT_EQ(stat(path.c_str(), &a), 0);
  ASSERT_EQ(stat(other.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(a.st_size, static_cast<off_t>(conbytes));
  bytes again = block(41);
  ASSERT_TRUE(coninit(again.data(), path).ok());
  std::ifstream f(other, std::ios::binary);
  EXPECT_EQ(bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), again);
  EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "b"}));
}

// A VEK.CON of two names, one run claiming through one of them (it holds
// the file's lock) while the other name is removed: a claim through the
// name left has only one name to see, yet must wait for that run and take
// the block it leaves, not the one that run took, whether that run
// rewrites the file in place or (having found one name, too) puts a new
// file under the name.
TEST_F(Confile, ClaimWaitsForARunThroughANameRemovedMeanwhile) {
  ASSERT_EQ(mkdir((dir + "/b").c_str(), 0755), 0);
  const std::string other = dir + "/b/VEK.CON";
  const bytes taken = block(70);
  static lockholder* holder;
  static std::string name;
  static bytes left;
  static long waited;
  static bool renamed;
  for (bool byrename : {false, true}) {
    SCOPED_TRACE(byrename ? "new file under the name" : "rewritten in place");
    std::filesystem::remove(other);
    put(taken);
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    lockholder held(path);
    ASSERT_EQ(unlink(path.c_str()), 0);
    holder = &held;
    name = other;
    left = block(byrename ? 72 : 71);
    waited = 0;
    renamed = byrename;
    const cipherstate st = keyedstate("two names");
    conclaimed cl;
    const conresult r = conclaim(cl, st, false, other, [](long ms) {
      waited = ms;
      if (ms < 100 || holder == nullptr) return;
      // The run holding the file leaves the next block and ends.
      const std::string to = renamed ? name + ".new" : name;
      const int fd = open(to.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0 || pwrite(fd, left.data(), conbytes, 0) != static_cast<ssize_t>(conbytes)) abort();
      close(fd);
      if (renamed && rename(to.c_str(), name.c_str()) != 0) abort();
      holder->release();
      holder = nullptr;
    });
    held.release();
    ASSERT_TRUE(r.ok());
    EXPECT_GE(waited, 100) << "did not wait for the run holding the file";
    EXPECT_EQ(bytes(cl.block, cl.block + conbytes), left) << "not the block the other run left";
    std::ifstream f(other, std::ios::binary);
    EXPECT_EQ(bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()),
              bytes(cl.next, cl.next + conbytes));
  }
}

// Anything but a regular file as VEK.CON, or where its directory should
// be, is refused at once.
TEST_F(Confile, OddFilesAreRefusedAtOnce) {
  const cipherstate st = keyedstate("odd");
  const std::string fifo = dir + "/fifo";
  struct oddcase {
    const char* what;
    int kind;  // 0 FIFO, 1 directory, 2 link to /dev/null, 3 link into a FIFO as if it were a directory
    confault claim, init;
    int err;
  } cases[] = {
      {"VEK.CON a FIFO", 0, confault::open, confault::create, EINVAL},
      {"VEK.CON a directory", 1, confault::open, confault::create, EISDIR},
      {"VEK.CON a device", 2, confault::open, confault::create, EINVAL},
      {"VEK.CON's directory a FIFO", 3, confault::lock, confault::lock, ENOTDIR},
  };
  for (const oddcase& oc : cases) {
    SCOPED_TRACE(oc.what);
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(fifo);
    switch (oc.kind) {
      case 0: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
      case 1: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
      case 2: std::filesystem::create_symlink("/dev/null", path); break;
      default:
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        std::filesystem::create_symlink("fifo/VEK.CON", path);
        break;
    }
    // A wait on the FIFO would hold the test for ever: the child ends in time or is killed.
    pid_t pid = fork();
    if (pid == 0) {
      conclaimed c;
      conresult r = conclaim(c, st, false, path);
      uint8_t b[conbytes] = {};
      conresult i = coninit(b, path);
      _exit(r.fault == oc.claim && i.fault == oc.init && r.err == oc.err && i.err == oc.err ? 0 : 1);
    }
    int ws = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (waitpid(pid, &ws, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (kill(pid, SIGKILL) == 0 && waitpid(pid, &ws, WNOHANG) != 0) {
    }
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws)) << "did not end within a second";
    EXPECT_EQ(WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, 0) << "wrong fault or errno";
    struct stat sb;
    ASSERT_EQ(lstat(path.c_str(), &sb), 0);
    EXPECT_FALSE(S_ISREG(sb.st_mode)) << "the odd file is still there";
  }
}

// A claim with a waiting procedure waits for another holder of the lock
// and tells the procedure how long it has waited.
TEST_F(Confile, ClaimWaitsAndReportsTheWait) {
  put(block(60));
  lockholder holder(dir);
  static std::vector<long> waits;
  static lockholder* toend;
  waits.clear();
  toend = &holder;
  const cipherstate st = keyedstate("wait");
  conclaimed c;
  conresult r = conclaim(c, st, true, path, [](long ms) {
    waits.push_back(ms);
    if (ms >= 150) toend->release();
  });
  ASSERT_TRUE(r.ok());
  ASSERT_GE(waits.size(), 3u);
  EXPECT_TRUE(std::is_sorted(waits.begin(), waits.end()));
  EXPECT_GE(waits.back(), 150);
  EXPECT_EQ(bytes(c.block, c.block + conbytes), block(60));
  EXPECT_EQ(get(), bytes(c.next, c.next + conbytes));
}

}  // namespace
