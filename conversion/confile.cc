#include "conversion/confile.h"
#include "platform/fullio.h"
#include "platform/links.h"
#include "platform/tempfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

conresult fail(confault f) { return conresult{f, errno}; }

// errno for a name that holds something other than a regular file.  A
// link where the end of a chain was found has been put there since.
int notregular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
}

// Opening never waits: a FIFO without a writer would hold the open for
// ever, and nothing but a regular file is used once open.  Nothing is
// opened through a link: the chain was followed by the rule already.
constexpr int openflags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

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

// The directory of VEK.CON opened (not yet locked) into lk.
conresult openplace(conlockhandle& lk, const std::string& path) {
  std::string target;
  const ioresult followed = contarget(path, target);
  if (!followed.ok()) return conresult{confault::lock, followed.err};
  const std::string dir = dirof(target);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(confault::lock);
  lk.fd = fd;
  lk.dir = dir;
  lk.name = target.substr(target.rfind('/') + 1);
  return {};
}

// What VEK.CON's name holds now; false with errno.
bool statcon(const conlockhandle& lk, struct stat& st) {
  return fstatat(lk.fd, lk.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// VEK.CON open for reading.
struct heldcon {
  int fd = -1;
  struct stat st {};
  bool linked() const { return st.st_nlink > 1; }
};

void closeheld(heldcon& h);

// How often a name traded for another file while a run waited for the
// file's lock is opened again before the run gives up.
constexpr int reopenlimit = 100;

// The file is locked itself as well as its directory, whatever its count
// of names: another name of it may lie in another directory, whose runs hold
// another directory's lock, and that name can go while a run there is
// between reading the block and rewriting it.  Whether the file has other
// names is decided once its lock is held, and the name must still lead to
// it then; a file put under the name meanwhile is opened anew.
conresult openheld(heldcon& h, const conlockhandle& lk, conwait wait) {
  for (int tries = 0;; tries++) {
    // A device is not even opened: opening one can act on it.
    struct stat before{};
    if (statcon(lk, before) && !S_ISREG(before.st_mode)) return conresult{confault::open, notregular(before)};
    h.fd = openat(lk.fd, lk.name.c_str(), O_RDONLY | openflags);
    if (h.fd < 0) return fail(confault::open);
    if (fstat(h.fd, &h.st) != 0) return fail(confault::open);
    if (!S_ISREG(h.st.st_mode)) return conresult{confault::open, notregular(h.st)};
    if (!takeflock(h.fd, wait)) return fail(confault::lock);
    if (fstat(h.fd, &h.st) != 0) return fail(confault::open);
    struct stat now{};
    if (statcon(lk, now) && now.st_dev == h.st.st_dev && now.st_ino == h.st.st_ino) return {};
    closeheld(h);
    if (tries == reopenlimit) return conresult{confault::open, EAGAIN};
  }
}

void closeheld(heldcon& h) {
  if (h.fd >= 0) close(h.fd);
  h.fd = -1;
}

conresult readheld(const heldcon& h, uint8_t out[conbytes], bool exact) {
  if (exact && h.st.st_size != static_cast<off_t>(conbytes)) return conresult{confault::length, 0};
  const ioresult got = readfull(h.fd, out, conbytes);
  if (got.bytes != conbytes) return conresult{confault::read, got.err};
  return {};
}

// A VEK.CON with several names is rewritten where it is, through fd open
// for writing: one write of the 18 bytes, which a kill cannot split, then
// the cut and the flush.  fd is closed.
conresult rewritefd(int fd, const uint8_t block[conbytes]) {
  conresult r;
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    r = fail(confault::create);
  } else if (!S_ISREG(st.st_mode)) {
    r = conresult{confault::create, notregular(st)};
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

// held: the file the caller holds open, which the name must still be.
conresult rewrite(const uint8_t block[conbytes], const conlockhandle& lk, const struct stat* held = nullptr) {
  const int fd = openat(lk.fd, lk.name.c_str(), O_WRONLY | openflags);
  if (fd < 0) return fail(confault::create);
  if (held != nullptr) {
    struct stat st{};
    conresult r;
    if (fstat(fd, &st) != 0)
      r = fail(confault::create);
    else if (st.st_dev != held->st_dev || st.st_ino != held->st_ino)
      r = conresult{confault::create, EBUSY};
    if (!r.ok()) {
      close(fd);
      return r;
    }
  }
  return rewritefd(fd, block);
}

// A file system without a flush for directories keeps its renames as well
// as it can; every other failure of the flush is one.
bool noflushoffered(int err) { return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// The new block under a temporary name in VEK.CON's directory, renamed
// over it.  The temporary has no name until it is complete where the file
// system offers that (see platform/tempfile.h), so a kill leaves nothing.
conresult renameover(const uint8_t block[conbytes], const conlockhandle& lk, const struct stat* old) {
  tempfile t;
  t.dir = lk.fd;
  t.path = tempname(lk.name, 0);
  t.target = lk.name;
  t.hidden = true;
  // Left by a killed process that had this process id; nobody alive owns
  // a name with our id in it.
  t.stale = true;
  ioresult c = tempcreate(t, true, 0666);
  if (c.err == EEXIST) {
    unlinkat(lk.fd, t.path.c_str(), 0);
    c = tempcreate(t, true, 0666);
  }
  if (!c.ok()) {
    tempdrop(t);
    return conresult{confault::create, c.err};
  }
  if (old != nullptr) {
    // The new file keeps the owner someone gave the old one, where this
    // process may give it (root); anyone else's new file stays their own.
    if (fchown(t.fd, old->st_uid, old->st_gid) != 0) {
    }
    // And the permissions, as rewriting it in place would have.
    t.mode = old->st_mode & 07777;
  }

  conresult r;
  const ioresult w = writefull(t.fd, block, conbytes);
  if (!w.ok())
    r = conresult{confault::write, w.err};
  else if (fsync(t.fd) != 0)
    r = fail(confault::write);
  if (close(t.fd) != 0 && r.ok()) r = fail(confault::close);
  t.fd = -1;
  if (r.ok()) {
    const ioresult m = tempcommit(t);
    if (!m.ok()) r = conresult{confault::create, m.err};
  }
  if (!r.ok()) tempdrop(t);
  // The claim holds only once the rename is on the disk.
  if (r.ok() && fsync(lk.fd) != 0 && !noflushoffered(errno)) r = fail(confault::write);
  return r;
}

conresult replaceat(const uint8_t block[conbytes], const conlockhandle& lk) {
  struct stat st{};
  if (!statcon(lk, st)) {
    if (errno != ENOENT) return fail(confault::create);
    return renameover(block, lk, nullptr);
  }
  if (!S_ISREG(st.st_mode)) return conresult{confault::create, notregular(st)};
  if (st.st_nlink > 1) return rewrite(block, lk);
  return renameover(block, lk, &st);
}

// The same for the VEK.CON the caller holds open (held): whether it has
// other names is decided from the file held, not from another look at the
// name, which may fail or find something else.
conresult replaceheld(const uint8_t block[conbytes], const conlockhandle& lk, const struct stat& held) {
  if (held.st_nlink > 1) return rewrite(block, lk, &held);
  return renameover(block, lk, &held);
}

}  // namespace

ioresult contarget(const std::string& path, std::string& target) { return followlinks(path, target); }

conresult conlock(conlockhandle& lk, const std::string& path, conwait wait) {
  conunlock(lk);
  conresult r = openplace(lk, path);
  if (!r.ok()) return r;
  if (!takeflock(lk.fd, wait)) {
    r = fail(confault::lock);
    conunlock(lk);
  }
  return r;
}

void conunlock(conlockhandle& lk) {
  if (lk.fd < 0) return;
  // Closing the descriptor drops the flock; nothing is written through it.
  close(lk.fd);
  lk.fd = -1;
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
  heldcon h;
  r = openheld(h, lk, wait);
  if (r.ok()) r = readheld(h, c.block, exact);
  if (r.ok()) {
    putblock(conafter(st, getblock(c.block)), c.next);
    r = replaceheld(c.next, lk, h.st);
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
  heldcon h;
  uint8_t now[conbytes];
  if (openheld(h, lk, wait).ok() && readheld(h, now, true).ok() && memcmp(now, c.next, conbytes) == 0)
    r = replaceheld(final, lk, h.st);
  closeheld(h);
  conunlock(lk);
  return r;
}

conresult conrandom(uint8_t block[conbytes]) {
  size_t got = 0;
  while (got < conbytes) {
    const ssize_t n = getrandom(block + got, conbytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return conresult{confault::write, n < 0 ? errno : EIO};
    got += static_cast<size_t>(n);
  }
  return {};
}

conresult coninit(const uint8_t block[conbytes], const std::string& path, conwait wait) {
  conlockhandle lk;
  conresult r = conlock(lk, path, wait);
  if (!r.ok()) return r;
  struct stat st{};
  // Only a file with other names needs its own lock, taken through the
  // descriptor that rewrites it: it need not be readable to be replaced.
  // What cannot be replaced is refused by the replacement.
  if (statcon(lk, st) && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    const int fd = openat(lk.fd, lk.name.c_str(), O_WRONLY | openflags);
    if (fd < 0)
      r = fail(confault::create);
    else if (!takeflock(fd, wait)) {
      r = fail(confault::lock);
      close(fd);
    } else
      r = rewritefd(fd, block);
  } else {
    r = replaceat(block, lk);
  }
  conunlock(lk);
  return r;
}
