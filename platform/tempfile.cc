#include "platform/tempfile.h"

#include "platform/sigchain.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// A few temporaries exist at once at most: VEK.CON's and one result.
constexpr int tempslots = 4;

struct tempslot {
  std::atomic<int> used{0};
  int dir = AT_FDCWD;
  char path[PATH_MAX];
};

tempslot slots[tempslots];
static_assert(std::atomic<int>::is_always_lock_free, "the table is read by signal handlers");

}  // namespace

int tempnote(const char* path, int dir) {
  const size_t n = strlen(path);
  if (n >= PATH_MAX) return -1;
  for (int i = 0; i < tempslots; i++) {
    int expected = 0;
    // Claimed as 2 while the name is copied, so a handler never reads a
    // name half written; it removes only slots marked 1.
    if (!slots[i].used.compare_exchange_strong(expected, 2)) continue;
    memcpy(slots[i].path, path, n + 1);
    slots[i].dir = dir;
    slots[i].used.store(1);
    return i;
  }
  return -1;
}

void tempforget(int& slot) {
  if (slot >= 0 && slot < tempslots) slots[slot].used.store(0);
  slot = -1;
}

void tempremoveall() {
  for (tempslot& s : slots)
    if (s.used.load() == 1) unlinkat(s.dir, s.path, 0);
}

void tempremoveonsignals() { sigchainpush(tempremoveall); }

std::string dirof(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseof(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Flushes the directory named folder (relative to dir); best effort.
void flushfolder(int dir, const char* folder) {
  const int dfd = openat(dir, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  fsync(dfd);
  close(dfd);
}

void closeheld(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Releases what a temporary holds besides its data descriptor.
void release(tempfile& t) {
  closeheld(t.handle);
  if (t.ownsdir) closeheld(t.dir);
  t.dir = AT_FDCWD;
  t.ownsdir = false;
  t.anonymous = false;
}

// The umask, which a mode given later by fchmod would not take its share of.
mode_t lessumask(mode_t mode) {
  const mode_t mask = umask(077);
  umask(mask);
  return mode & ~mask;
}

// A file without a name in the directory of t.path, and a path-only
// descriptor that can give it one once its data descriptor is closed.
// False when the file system has no such files, or anything else failed:
// then the named temporary is made as ever.
bool createanonymous(tempfile& t) {
  const int fd = openat(t.dir, dirof(t.path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const int handle = open(fdpath(fd).s, O_PATH | O_CLOEXEC);
  if (handle < 0) {
    close(fd);
    return false;
  }
  t.fd = fd;
  t.handle = handle;
  t.anonymous = true;
  return true;
}

bool linkas(tempfile& t) {
  t.slot = tempnote(t.path.c_str(), t.dir);
  if (linkat(AT_FDCWD, fdpath(t.handle).s, t.dir, t.path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  const int e = errno;
  tempforget(t.slot);
  errno = e;
  return false;
}

// Gives an anonymous temporary its name, noted for the signal handlers.
bool nametemp(tempfile& t) {
  bool named = linkas(t);
  if (!named && errno == EEXIST && t.stale) {
    unlinkat(t.dir, t.path.c_str(), 0);
    named = linkas(t);
  }
  const size_t slash = t.path.rfind('/');
  const std::string in = slash == std::string::npos ? "" : t.path.substr(0, slash + 1);
  for (int k = 1; !named && errno == EEXIST && !t.stale && k < 100; k++) {
    t.path = in + tempname(baseof(t.target), k);
    named = linkas(t);
  }
  if (!named) return false;
  t.anonymous = false;
  return true;
}

// Whether target is still the file the caller named, right before the
// rename replaces it: a name that now holds another file or a link is not
// replaced.
bool targetstill(const tempfile& t) {
  if (!t.keepid) return true;
  struct stat st {};
  if (fstatat(t.dir, t.target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISREG(st.st_mode) && st.st_dev == t.dev && st.st_ino == t.ino) return true;
  errno = EBUSY;
  return false;
}

}  // namespace

fdname fdpath(int fd) {
  fdname n;
  snprintf(n.s, sizeof n.s, "/proc/self/fd/%d", fd);
  return n;
}

std::string tempname(const std::string& name, int k) {
  const std::string suffix = "." + std::to_string(getpid()) + (k ? "." + std::to_string(k) : "") + ".tmp";
  return name.substr(0, std::min(name.size(), static_cast<size_t>(NAME_MAX) - suffix.size())) + suffix;
}

ioresult tempcreate(tempfile& t, bool exclusive, mode_t mode) {
  if (t.hidden) {
    t.mode = lessumask(mode);
    if (createanonymous(t)) return {};
    mode = 0600;
  }
  // Noted before it exists: a signal between the creation and the note
  // would leave it behind, while removing a name not yet created is harmless.
  t.slot = tempnote(t.path.c_str(), t.dir);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  t.fd = openat(t.dir, t.path.c_str(), flags, mode);
  if (t.fd < 0) {
    const ioresult r = lastfailure();
    tempforget(t.slot);
    return r;
  }
  if (t.hidden) {
    t.handle = open(fdpath(t.fd).s, O_PATH | O_CLOEXEC);
    // Without one its mode is given now, as the file cannot be reached
    // once closed.
    if (t.handle < 0) fchmod(t.fd, t.mode);
  }
  return {};
}

ioresult tempcommit(tempfile& t) {
  if (t.fd >= 0) {
    ioresult r;
    if (fsync(t.fd) != 0) r = lastfailure();
    if (close(t.fd) != 0 && r.ok()) r = lastfailure();
    t.fd = -1;
    if (!r.ok()) return r;
  }
  if (t.anonymous && !nametemp(t)) return lastfailure();
  if (!targetstill(t)) return lastfailure();
  // Everything the steps after the rename need is made before it: once
  // the result has its name, its mode and the flush of its directory must
  // follow, whatever memory is left.
  const std::string folder = dirof(t.target);
  const fdname handle = fdpath(t.handle);
  if (renameat(t.dir, t.path.c_str(), t.dir, t.target.c_str()) != 0) return lastfailure();
  // The name is gone now; a handler that still removes it finds nothing.
  tempforget(t.slot);
  t.path.clear();
  // A result in place that keeps its owner's mode is whole all the same;
  // only who else may read it differs.
  if (t.handle >= 0) chmod(handle.s, t.mode);
  flushfolder(t.dir, folder.c_str());
  release(t);
  return {};
}

void tempdrop(tempfile& t) {
  const int e = errno;
  if (t.fd >= 0) close(t.fd);
  t.fd = -1;
  if (!t.path.empty() && !t.anonymous) unlinkat(t.dir, t.path.c_str(), 0);
  tempforget(t.slot);
  t.path.clear();
  release(t);
  errno = e;
}
