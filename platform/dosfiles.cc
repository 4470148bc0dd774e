#include "platform/dosfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fullio.h"

int doserror = 0;

namespace {

bool fail() {
  doserror = errno;
  return false;
}

bool ok() {
  doserror = 0;
  return true;
}

}  // namespace

std::string hostpath(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' && isalpha(static_cast<unsigned char>(name[0]))) name.remove_prefix(2);
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool dosopen(dosfile& f, std::string_view name) {
  std::string path = hostpath(name);
  // Not held up by a FIFO that has no writer: opening waits for none.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const int err = errno;
  // VekU looks its key text up as a key file name: the name may be the key.
  explicit_bzero(path.data(), path.size());
  errno = err;
  if (fd < 0) return fail();
  struct stat st;
  if (fcntl(fd, F_SETFL, 0) != 0 || fstat(fd, &st) != 0) {
    fail();
    close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return fail();
  }
  enlargepipe(fd);  // a FIFO named as the input passes in large pieces
  f.fd = fd;
  f.size = st.st_size;
  f.writing = false;
  return ok();
}

bool doscreate(dosfile& f, std::string_view name) {
  const std::string path = hostpath(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail();
  f.fd = fd;
  f.size = 0;
  f.writing = true;
  return ok();
}

bool doscreatetemp(dosfile& f, tempfile& t, std::string_view tmpname, std::string_view outname) {
  t.path = hostpath(tmpname);
  t.target = hostpath(outname);
  if (!tempcreate(t, false, 0666)) {
    t.path.clear();
    return fail();
  }
  // The file is written and closed as any output; the rename stays with t.
  f.fd = t.fd;
  t.fd = -1;
  f.size = 0;
  f.writing = true;
  return ok();
}

bool dosread(dosfile& f, void* buf, size_t n) {
  int err = 0;
  const bool whole = readfull(f.fd, static_cast<uint8_t*>(buf), n, err) == n;
  doserror = whole ? 0 : err;  // 0 for an input that ended early
  return whole;
}

bool doswrite(dosfile& f, const void* buf, size_t n) {
  return writefull(f.fd, static_cast<const uint8_t*>(buf), n) ? ok() : fail();
}

bool dosclose(dosfile& f) {
  if (f.fd < 0) return ok();
  bool good = true;
  int err = 0;
  // Data the kernel has not stored yet can still fail to reach the disk
  // (a full disk with delayed allocation); that must count against the
  // output before it replaces an existing file.
  if (f.writing && fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS) {
    good = false;
    err = errno;
  }
  if (close(f.fd) != 0 && good) {
    good = false;
    err = errno;
  }
  f.fd = -1;
  f.writing = false;
  doserror = err;
  return good;
}

bool dosexists(std::string_view name) {
  const std::string path = hostpath(name);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return lstat(path.c_str(), &st) == 0;
}

bool dossamefile(const dosfile& f, std::string_view name) {
  const std::string path = hostpath(name);
  struct stat a, b;
  if (f.fd < 0 || fstat(f.fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool dosdelete(std::string_view name) {
  const std::string path = hostpath(name);
  return unlink(path.c_str()) == 0 ? ok() : fail();
}

bool dosrename(std::string_view from, std::string_view to) {
  const std::string a = hostpath(from), b = hostpath(to);
  return rename(a.c_str(), b.c_str()) == 0 ? ok() : fail();
}

bool dosreadline(std::string_view name, char* line, size_t max, size_t& len) {
  dosfile f;
  if (!dosopen(f, name)) return false;
  len = 0;
  uint8_t chunk[256];
  bool ended = false;
  while (!ended && len < max) {
    const ssize_t got = read(f.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && len < max; i++) {
      if (chunk[i] == 13 || chunk[i] == 26) {
        ended = true;
        break;
      }
      line[len++] = static_cast<char>(chunk[i]);
    }
  }
  // The first line of a key file is key material.
  explicit_bzero(chunk, sizeof chunk);
  dosclose(f);
  return true;
}
