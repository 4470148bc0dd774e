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

ioresult dosopen(dosfile& f, std::string_view name) {
  std::string path = hostpath(name);
  // Not held up by a FIFO that has no writer: opening waits for none.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const ioresult opened = fd < 0 ? lastfailure() : ioresult{};
  // VekU looks its key text up as a key file name: the name may be the key.
  explicit_bzero(path.data(), path.size());
  if (!opened.ok()) return opened;
  struct stat st;
  ioresult r;
  if (fcntl(fd, F_SETFL, 0) != 0 || fstat(fd, &st) != 0)
    r = lastfailure();
  else if (S_ISDIR(st.st_mode))
    r.err = EISDIR;
  if (!r.ok()) {
    close(fd);
    return r;
  }
  enlargepipe(fd);  // a FIFO named as the input passes in large pieces
  f.fd = fd;
  f.size = st.st_size;
  return r;
}

ioresult dosclose(dosfile& f) {
  if (f.fd < 0) return {};
  const ioresult r = close(f.fd) == 0 ? ioresult{} : lastfailure();
  f.fd = -1;
  return r;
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

ioresult dosreadline(std::string_view name, char* line, size_t max, dosfileid* id) {
  dosfile f;
  const ioresult opened = dosopen(f, name);
  if (!opened.ok()) return opened;
  struct stat st;
  ioresult kind;
  if (fstat(f.fd, &st) != 0)
    kind = lastfailure();
  else if (!S_ISREG(st.st_mode))
    kind.err = EINVAL;
  if (!kind.ok()) {
    dosclose(f);
    return kind;
  }
  if (id != nullptr) *id = dosfileid{st.st_dev, st.st_ino};
  size_t len = 0;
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
  ioresult r;
  r.bytes = len;
  return r;
}
