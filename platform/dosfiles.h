// File services for VekU, by the names its dialogue keeps.
//
// The dialogue names files the DOS way ("B:OUT.DAT", "A:..\DATA\X.TXT").
// Where such a name reaches the file system, a leading drive letter with
// its colon stands for the current directory's file system and is dropped,
// a backslash separates directories like "/", and blanks at the end are
// dropped, as DOS drops them:
//
//   "B:OUT.DAT" -> "OUT.DAT"   "A:/tmp/x" -> "/tmp/x"   "A:..\x" -> "../x"
//   "B:X.TXT " -> "X.TXT"
//
// Each call returns an ioresult (platform/ioresult.h): errno of the system
// call that failed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ioresult.h"

struct dosfile {
  int fd = -1;
  int64_t size = 0;  // bytes in the file when it was opened
};

// The file-system path a dialogue name stands for.
std::string hostpath(std::string_view name);

// Opens an existing file for reading bytes and notes its size.  A
// directory does not open (EISDIR).
ioresult dosopen(dosfile& f, std::string_view name);

// Closes the file.  Harmless on a closed file.
ioresult dosclose(dosfile& f);

// Whether a file of that name exists, so that creating one would replace
// it: any file or link but a directory (which no file can replace).
bool dosexists(std::string_view name);

// What a name stands for on the file system: nothing (or a path through
// something that is no directory), a regular file, anything else that
// exists (a directory, FIFO, device, socket), or a name that cannot be
// looked at (a directory on the way that may not be searched, a loop of
// links).  A link counts as what it leads to; one that leads nowhere is
// nothing.
enum class dosentry { missing, regular, other, unknown };
dosentry doskind(std::string_view name);

// Reads the first line of a text file into line: the characters
// before the first carriage return (13) or end-of-file mark (26), or to the
// end of the file, at most max of them; a line feed is an ordinary
// character; bytes is its length.  A failure is that of the open, or
// EINVAL for a file that is no regular file (a FIFO or device would give
// whatever it holds now as the line), and leaves line as it was; a read
// error ends the line where it happened.  The caller owns the storage, so
// a key read here is wiped where it lives.  id, when given, is set to the
// file read.
struct dosfileid {
  dev_t dev = 0;
  ino_t ino = 0;
};
ioresult dosreadline(std::string_view name, char* line, size_t max, dosfileid* id = nullptr);
