#include "conversion/confile.h"
#include "platform/fullio.h"
#include "platform/tempfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

conresult fail(confault f) { return conresult{f, errno}; }

// errno for a name that holds something other than a regular file.
int notregular(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EINVAL; }

// Opening never waits: a FIFO without a writer would hold the open for
// ever, and nothing but a regular file is used once open.
constexpr int openflags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

long elapsedms(const timespec& since) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1000000L;
}

// flock with a waiting callback (or a plain blocking wait); false with errno.
bool takeflock(int fd, conwait wait) {
  if (wait == nullptr) {
    while (flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return false;
    return true;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    wait(elapsedms(start));
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// VEK.CON open for reading.  A file with several names is locked itself,
// as the others may lie beside other lock files.
struct heldcon {
  int fd = -1;
  struct stat st {};
  bool linked() const { return st.st_nlink > 1; }
};

conresult openheld(heldcon& h, const std::string& target, bool lockinode, conwait wait) {
  // A device is not even opened: opening one can act on it.
  struct stat before{};
  if (stat(target.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
    return conresult{confault::open, notregular(before)};
  h.fd = open(target.c_str(), O_RDONLY | openflags);
  if (h.fd < 0) return fail(confault::open);
  if (fstat(h.fd, &h.st) != 0) return fail(confault::open);
  if (!S_ISREG(h.st.st_mode)) return conresult{confault::open, notregular(h.st)};
  if (lockinode && h.linked() && !takeflock(h.fd, wait)) return fail(confault::lock);
  return {};
}

void closeheld(heldcon& h) {
  if (h.fd >= 0) close(h.fd);
  h.fd = -1;
}

conresult readheld(const heldcon& h, uint8_t out[conbytes], bool exact) {
  if (exact && h.st.st_size != static_cast<off_t>(conbytes)) return conresult{confault::length, 0};
  errno = 0;
  int err = 0;
  if (readfull(h.fd, out, conbytes, err) != conbytes) return conresult{confault::read, err};
  return {};
}

// A VEK.CON with several names is rewritten where it is: one write of the
// 18 bytes, which a kill cannot split, then the cut and the flush.  held:
// the file the caller holds open, which the name must still be.
conresult rewrite(const uint8_t block[conbytes], const std::string& target, const struct stat* held = nullptr) {
  const int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | openflags);
  if (fd < 0) return fail(confault::create);
  conresult r;
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    r = fail(confault::create);
  } else if (!S_ISREG(st.st_mode)) {
    r = conresult{confault::create, notregular(st)};
  } else if (held != nullptr && (st.st_dev != held->st_dev || st.st_ino != held->st_ino)) {
    r = conresult{confault::create, EBUSY};
  } else {
    ssize_t w;
    while ((w = pwrite(fd, block, conbytes, 0)) < 0 && errno == EINTR) {
    }
    if (w != static_cast<ssize_t>(conbytes)) {
      r = conresult{confault::write, w < 0 ? errno : ENOSPC};
    } else if (ftruncate(fd, static_cast<off_t>(conbytes)) != 0 || fsync(fd) != 0) {
      r = fail(confault::write);
    }
  }
  if (close(fd) != 0 && r.ok()) r = fail(confault::close);
  return r;
}

conresult renameover(const uint8_t block[conbytes], const std::string& target, const struct stat* old) {
  tempfile t;
  t.path = dirof(target) + "/" + tempname(baseof(target), 0);
  t.target = target;
  t.hidden = true;
  t.stale = true;
  if (!tempcreate(t, true, 0666)) {
    if (errno != EEXIST) return fail(confault::create);
    // Left by a killed process that had this process id; nobody alive owns
    // a name with our id in it.
    unlink(t.path.c_str());
    if (!tempcreate(t, true, 0666)) return fail(confault::create);
  }
  // The new file keeps the permissions someone gave the old one, as
  // rewriting it in place would have.
  if (old != nullptr) t.mode = old->st_mode & 07777;

  conresult r;
  if (!writefull(t.fd, block, conbytes) || fsync(t.fd) != 0) r = fail(confault::write);
  if (close(t.fd) != 0 && r.ok()) r = fail(confault::close);
  t.fd = -1;
  if (r.ok() && !tempcommit(t)) r = fail(confault::create);
  if (!r.ok()) tempdrop(t);
  return r;
}

conresult replaceat(const uint8_t block[conbytes], const std::string& target) {
  struct stat st{};
  if (lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(confault::create);
    return renameover(block, target, nullptr);
  }
  if (!S_ISREG(st.st_mode)) return conresult{confault::create, notregular(st)};
  if (st.st_nlink > 1) return rewrite(block, target);
  return renameover(block, target, &st);
}

// The same for the VEK.CON the caller holds open (h.st): whether it has
// other names is decided from the file held, not from another look at the
// name, which may fail or find something else.
conresult replaceheld(const uint8_t block[conbytes], const std::string& target, const struct stat& held) {
  if (held.st_nlink > 1) return rewrite(block, target, &held);
  return renameover(block, target, &held);
}

}  // namespace

std::string contarget(const std::string& path) {
  std::string p = path;
  // As many links as the system itself follows; a longer chain is left to
  // fail where it is opened (ELOOP).
  for (int hops = 0; hops < 40; hops++) {
    struct stat st{};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char link[4096];
    const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    if (n <= 0) return p;
    link[n] = 0;
    if (link[0] == '/' || p.find('/') == std::string::npos)
      p = link;
    else
      p = dirof(p) + "/" + link;
  }
  return p;
}

std::string conlockname(const std::string& path) { return contarget(path) + ".lock"; }

conresult conlock(conlockhandle& lk, const std::string& path, conwait wait) {
  conunlock(lk);
  const std::string name = conlockname(path);
  struct stat before{};
  if (lstat(name.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
    return conresult{confault::lock, S_ISLNK(before.st_mode) ? ELOOP : notregular(before)};
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | openflags, 0666);
  // A lock file that exists but may not be written (another user's, or a
  // read-only directory) still locks: flock needs only an open descriptor.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    const int first = errno;
    fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | openflags);
    if (fd < 0) return conresult{confault::lock, first};
  }
  if (fd < 0) return fail(confault::lock);
  struct stat st{};
  conresult r;
  if (fstat(fd, &st) != 0)
    r = fail(confault::lock);
  else if (!S_ISREG(st.st_mode))
    r = conresult{confault::lock, notregular(st)};
  else if (!takeflock(fd, wait))
    r = fail(confault::lock);
  if (!r.ok()) {
    close(fd);
    return r;
  }
  lk.fd = fd;
  return {};
}

void conunlock(conlockhandle& lk) {
  if (lk.fd < 0) return;
  // Closing the descriptor drops the flock; nothing is written through it.
  close(lk.fd);
  lk.fd = -1;
}

conresult conread(uint8_t out[conbytes], bool exact, const std::string& path) {
  heldcon h;
  conresult r = openheld(h, contarget(path), false, nullptr);
  if (r.ok()) r = readheld(h, out, exact);
  if (h.fd >= 0 && close(h.fd) != 0 && r.ok()) r = fail(confault::close);
  return r;
}

conresult conreplace(const uint8_t block[conbytes], const std::string& path) {
  return replaceat(block, contarget(path));
}

conblock conafter(const cipherstate& st, const conblock& b) {
  cipherstate copy = st;
  copy.next = 0;
  initpool(copy, b);
  const conblock next = makecon(copy, copy.rc);
  wipe(&copy, sizeof copy);
  return next;
}

conresult conclaim(conclaimed& c, const cipherstate& st, bool exact, const std::string& path, conwait wait) {
  conlockhandle lk;
  conresult r = conlock(lk, path, wait);
  if (!r.ok()) return r;
  const std::string target = contarget(path);
  heldcon h;
  r = openheld(h, target, true, wait);
  if (r.ok()) r = readheld(h, c.block, exact);
  if (r.ok()) {
    putblock(conafter(st, getblock(c.block)), c.next);
    r = replaceheld(c.next, target, h.st);
  }
  closeheld(h);
  conunlock(lk);
  return r;
}

conresult confinish(const conclaimed& c, const uint8_t final[conbytes], const std::string& path, conwait wait) {
  if (memcmp(final, c.next, conbytes) == 0) return {};
  conlockhandle lk;
  conresult r = conlock(lk, path, wait);
  if (!r.ok()) return r;
  const std::string target = contarget(path);
  heldcon h;
  uint8_t now[conbytes];
  if (openheld(h, target, true, wait).ok() && readheld(h, now, true).ok() && memcmp(now, c.next, conbytes) == 0)
    r = replaceheld(final, target, h.st);
  closeheld(h);
  conunlock(lk);
  return r;
}

conresult coninit(const uint8_t block[conbytes], const std::string& path, conwait wait) {
  conlockhandle lk;
  conresult r = conlock(lk, path, wait);
  if (!r.ok()) return r;
  const std::string target = contarget(path);
  heldcon h;
  struct stat st{};
  // Only a file with other names needs its own lock; what cannot be
  // replaced is refused by the replacement.
  if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) r = openheld(h, target, true, wait);
  if (r.ok()) r = replaceat(block, target);
  closeheld(h);
  conunlock(lk);
  return r;
}
