// The progress line of a long run: when the error stream is a terminal
// and the run has lasted about a second, one line on it shows the bytes
// done, the total and the per cent when the input's size is known, the
// rate and the time left, updated a few times a second and erased before
// the closing messages.  When the error stream is no terminal nothing is
// ever written, so messages and their bytes are the same as without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct progress {
  int fd = -1;            // the terminal; -1: no line is ever shown
  int64_t total = -1;     // data bytes the run will write; below 0 unknown
  int64_t done = 0;       // data bytes written so far
  timespec begun{};       // when the run began
  int64_t nextns = 0;     // when the line is drawn next, from begun
  size_t shownchars = 0;  // characters of the line on the terminal now
};

// The first line waits this long, and the updates follow at this pace.
constexpr int64_t progressdelayns = 1000000000;
constexpr int64_t progresspacens = 250000000;

// Starts the clock.  fd is the error stream; it is used only when it is a
// terminal, and never when outfd, where the data goes, is a terminal too:
// there the line would mix with the data on the screen.  total as in
// progress.
void progressbegin(progress& p, int fd, int outfd, int64_t total);

// Starts the clock again from nothing done, as when the data begins.
void progressrestart(progress& p);

// The block loop's hook: n more bytes written.  ctx is the progress.
void progresswritten(void* ctx, size_t n);

// Erases the line if one is shown, leaving the cursor where the line
// began, so that the closing messages follow as they would without it.
// A signal that ends the process while the line is shown erases it too
// (through platform/sigchain.h).
void progressend(progress& p);

// The data bytes a conversion of the open input fd will write: what is
// left of a regular file from its offset, less the first record when
// deciphering; -1 when that cannot be known (a pipe, a terminal).
int64_t progresstotal(int fd, bool encipher);

// The text of the line for done bytes after elapsedns, with total as in
// progress, cut to width characters; into out (room for outsize bytes,
// zero-terminated).  Returns its length.
size_t progresstext(char* out, size_t outsize, int64_t done, int64_t total, int64_t elapsedns, size_t width);
