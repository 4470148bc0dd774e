#include "cipher/confile.h"
#include "cipher/fullio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

conresult fail(confault f) { return conresult{f, errno}; }

std::string dirof(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string conlockname(const std::string& path) { return path + ".lock"; }

conresult conlock(conlockhandle& lk, const std::string& path) {
  conunlock(lk);
  std::string name = conlockname(path);
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // A lock file that exists but may not be written (another user's, or a
  // read-only directory) still locks: flock needs only an open descriptor.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    int first = errno;
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return conresult{confault::lock, first};
  }
  if (fd < 0) return fail(confault::lock);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    conresult r = fail(confault::lock);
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
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(confault::open);
  conresult r;
  if (exact) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      r = fail(confault::length);
    } else if (st.st_size != static_cast<off_t>(conbytes)) {
      r = conresult{confault::length, 0};
    }
  }
  if (r.ok()) {
    errno = 0;
    int err = 0;
    if (readfull(fd, out, conbytes, err) != conbytes) r = conresult{confault::read, err};
  }
  if (close(fd) != 0 && r.ok()) r = fail(confault::close);
  return r;
}

conresult conreplace(const uint8_t block[conbytes], const std::string& path) {
  std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    // Left by a killed process that had this process id; nobody alive owns
    // a name with our id in it.
    unlink(tmp.c_str());
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) return fail(confault::create);
  // The new file keeps the permissions someone gave the old one, as
  // rewriting it in place would have.
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);

  conresult r;
  if (!writefull(fd, block, conbytes) || fsync(fd) != 0) r = fail(confault::write);
  if (close(fd) != 0 && r.ok()) r = fail(confault::close);
  if (r.ok() && rename(tmp.c_str(), path.c_str()) != 0) r = fail(confault::write);
  if (!r.ok()) {
    int saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    return r;
  }
  // Makes the rename itself durable.  The new block is in place whatever
  // this gives, so its outcome changes nothing the caller could act on.
  int dfd = open(dirof(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return r;
}
