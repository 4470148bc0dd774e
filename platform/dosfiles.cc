#include "platform/dosfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/fullio.h"

std::string hostpath(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' && isalpha(static_cast<unsigned char>(name[0]))) name.remove_prefix(2);
  // DOS drops blanks at the end of a name: "OUT.TXT " is OUT.TXT.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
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
  if (fd < 0) return false;
  struct stat st;
  int fail = 0;
  if (fcntl(fd, F_SETFL, 0) != 0 || fstat(fd, &st) != 0)
    fail = errno;
  else if (S_ISDIR(st.st_mode))
    fail = EISDIR;
  if (fail != 0) {
    close(fd);
    errno = fail;
    return false;
  }
  enlargepipe(fd);  // a FIFO named as the input passes in large pieces
  f.fd = fd;
  f.size = st.st_size;
  return true;
}

bool dosclose(dosfile& f) {
  if (f.fd < 0) return true;
  const bool good = close(f.fd) == 0;
  f.fd = -1;
  return good;
}

bool dosexists(std::string_view name) {
  const std::string path = hostpath(name);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return lstat(path.c_str(), &st) == 0;
}

dosentry doskind(std::string_view name) {
  std::string path = hostpath(name);
  struct stat st;
  const bool found = stat(path.c_str(), &st) == 0;
  const int err = errno;
  // The name may be a key text (VekU looks its key up as a file name).
  explicit_bzero(path.data(), path.size());
  if (!found) return err == ENOENT || err == ENOTDIR ? dosentry::missing : dosentry::unknown;
  return S_ISREG(st.st_mode) ? dosentry::regular : dosentry::other;
}

bool dosreadline(std::string_view name, char* line, size_t max, size_t& len, dosfileid* id) {
  dosfile f;
  if (!dosopen(f, name)) return false;
  // A FIFO or device would give whatever it has now, or nothing, as a key.
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    dosclose(f);
    errno = EINVAL;
    return false;
  }
  if (id != nullptr) *id = dosfileid{st.st_dev, st.st_ino};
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
