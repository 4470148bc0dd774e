// File services for VekU, by the names its dialogue keeps.
//
// The dialogue names files the DOS way ("B:OUT.DAT", "A:..\DATA\X.TXT").
// Where such a name reaches the file system, a leading drive letter with
// its colon stands for the current directory's file system and is dropped,
// and a backslash separates directories like "/":
//
//   "B:OUT.DAT" -> "OUT.DAT"   "A:/tmp/x" -> "/tmp/x"   "A:..\x" -> "../x"
//
// Block reads and writes succeed only when they move every byte asked for;
// fewer bytes count as a failure.  Every call that fails leaves the error
// number of the failed system call in doserror.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tempfile.h"

struct dosfile {
  int fd = -1;
  int64_t size = 0;      // bytes in the file when it was opened for reading
  bool writing = false;  // opened by doscreate
};

// errno of the last failed call, 0 after a success.
extern int doserror;

// The file-system path a dialogue name stands for.
std::string hostpath(std::string_view name);

// Opens an existing file for reading bytes and notes its size.  A
// directory does not open.
bool dosopen(dosfile& f, std::string_view name);

// Creates a file for writing bytes, or truncates the one of that name.
bool doscreate(dosfile& f, std::string_view name);

// Creates the temporary file tmpname for writing bytes, or truncates the
// one of that name, as the file t that replaces outname when complete
// (tempcommit) or goes (tempdrop); until then it is removed if the program
// is ended by a signal or Ctrl-Break.  dosclose flushes and closes it.
bool doscreatetemp(dosfile& f, tempfile& t, std::string_view tmpname, std::string_view outname);

// Reads exactly n bytes; false on an error or when the file ends first.
bool dosread(dosfile& f, void* buf, size_t n);

// Writes exactly n bytes; false when the system takes fewer.
bool doswrite(dosfile& f, const void* buf, size_t n);

// Closes the file; a file being written is first flushed to the disk, so a
// failure to store its data shows here.  Harmless on a closed file.
bool dosclose(dosfile& f);

// Whether a file of that name exists, so that creating one would replace
// it: any file or link but a directory (which no file can replace).
bool dosexists(std::string_view name);

// Whether the two names, or the name and the open file, are the same file.
bool dossamefile(const dosfile& f, std::string_view name);

bool dosdelete(std::string_view name);

// Renames from to to in one step, replacing a file named to.
bool dosrename(std::string_view from, std::string_view to);

// Reads the first line of a text file into line[0..len): the characters
// before the first carriage return (13) or end-of-file mark (26), or to the
// end of the file, at most max of them; a line feed is an ordinary
// character.  False when the file does not open; line and len are then
// left as they were.  A read error ends the line where it happened.  The
// caller owns the storage, so a key read here is wiped where it lives.
bool dosreadline(std::string_view name, char* line, size_t max, size_t& len);
