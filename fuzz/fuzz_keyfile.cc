// The key-file readers on any file content.  The commands take the first
// line as a DOS text file reads, at most 255 characters; VekU takes the
// characters before the first CR or 0x1A, at most 72 of them (a lone LF is
// an ordinary character there).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "command/command.h"
#include "fuzz/fuzzcheck.h"
#include "platform/dosfiles.h"

namespace {

constexpr size_t outbytes = keyfilechars + 2;

// The key text by its definition: the first line, its CR LF or LF taken
// off, ended by 0x1A (the DOS end-of-file mark), at most 255 characters,
// ended by its first zero byte.
size_t expectedlength(const uint8_t* p, size_t n) {
  size_t end = 0;
  while (end < n && p[end] != '\n' && p[end] != 0x1A) end++;
  if (end < n && p[end] == '\n' && end > 0 && p[end - 1] == '\r') end--;
  if (end > keyfilechars) end = keyfilechars;
  for (size_t i = 0; i < end; i++)
    if (p[i] == 0) return i;
  return end;
}

constexpr size_t keytextmax = 72;  // VekU's key field

size_t expectedline(const uint8_t* p, size_t n) {
  size_t end = 0;
  while (end < n && end < keytextmax && p[end] != '\r' && p[end] != 0x1A) end++;
  return end;
}

bool writeall(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads the content through fd and checks the result.  Returns the length.
long readandcheck(int fd, const uint8_t* data, size_t size, uint8_t* out) {
  std::memset(out, 0xA5, outbytes);  // stale bytes that must be wiped
  const ioresult got = readkeyfile(fd, out);
  fuzzcheck(got.ok());
  const long r = static_cast<long>(got.bytes);
  fuzzcheck(static_cast<size_t>(r) <= keyfilechars);
  fuzzcheck(static_cast<size_t>(r) == expectedlength(data, size));
  fuzzcheck(r == 0 || std::memcmp(out, data, static_cast<size_t>(r)) == 0);
  for (size_t i = static_cast<size_t>(r); i < outbytes; i++) fuzzcheck(out[i] == 0);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As a file, the way the commands open a key file.
  const int fd = memfd_create("keyfile", 0);
  fuzzcheck(fd >= 0);
  fuzzcheck(writeall(fd, data, size));
  fuzzcheck(lseek(fd, 0, SEEK_SET) == 0);
  uint8_t* out = new uint8_t[outbytes];  // exactly the room the reader is given
  const long fromfile = readandcheck(fd, data, size, out);

  // VekU's reader, by a name that opens the same file.
  char* line = new char[keytextmax];  // exactly the room the reader is given
  const ioresult got = dosreadline("/proc/self/fd/" + std::to_string(fd), line, keytextmax);
  fuzzcheck(got.ok());
  const size_t len = got.bytes;
  fuzzcheck(len == expectedline(data, size));
  fuzzcheck(len == 0 || std::memcmp(line, data, len) == 0);
  delete[] line;
  fuzzcheck(close(fd) == 0);

  // Through a pipe (a key "file" such as /dev/stdin or a process
  // substitution): the same text.
  if (size > 60000) {  // more than a pipe holds without a reader
    delete[] out;
    return 0;
  }
  int p[2];
  fuzzcheck(pipe(p) == 0);
  fuzzcheck(writeall(p[1], data, size));  // fits: inputs are smaller than a pipe holds
  fuzzcheck(close(p[1]) == 0);
  fuzzcheck(readandcheck(p[0], data, size, out) == fromfile);
  fuzzcheck(close(p[0]) == 0);
  delete[] out;
  return 0;
}
