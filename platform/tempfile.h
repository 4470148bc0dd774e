// Results written under a temporary name and put in place of the file
// they replace by one rename, for every program: VEK.CON, VEKN's in-place
// result and VekU's replacement of an existing output.  Until the rename
// the old file is untouched; after it the new one is whole and on disk.
//
// While a temporary exists its name is noted in a fixed table, so that a
// handler of a signal that ends the process can remove it (tempremoveall)
// without allocating anything.  A partial result never outlives an
// interrupted run under a name nobody knows.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/ioresult.h"

struct tempfile {
  std::string path;    // the temporary's name
  std::string target;  // the name it takes when complete
  int fd = -1;         // open for writing, -1 once closed
  int slot = -1;       // its entry in the table of temporaries, -1 when none
};

// Notes t.path in the table and creates it for writing with mode (less the
// umask), never through a symbolic link.  exclusive: a file of that name
// is not touched, the call fails with EEXIST; otherwise it is emptied.
// On a failure the name is no longer noted.
ioresult tempcreate(tempfile& t, bool exclusive, mode_t mode);

// Puts the temporary in place of target: flushed to the disk and closed
// when still open, renamed over target, the directory flushed so that the
// rename lasts; t.path is then cleared.  When the flush, the close or the
// rename failed, the temporary is still there for tempdrop.
ioresult tempcommit(tempfile& t);

// Closes the temporary if open and removes it (nothing when t.path is
// empty); errno is kept.
void tempdrop(tempfile& t);

// The directory part of path ("." for a bare name).
std::string dirof(const std::string& path);

// Flushes the directory that holds path, so a rename or creation in it
// lasts; best effort.
void flushdir(const std::string& path);

// The table of temporaries.  tempnote gives the slot of path, or -1 when
// the table is full or the name too long (the file then simply is not
// removed at a signal); tempforget frees the slot.
int tempnote(const char* path);
void tempforget(int& slot);

// Removes every noted temporary.  Async-signal-safe.
void tempremoveall();

// The signals that end the process remove the noted temporaries first,
// through the one chain of cleanups (platform/sigchain.h); the process then
// ends by the signal as usual.  A signal that is ignored when the process
// starts (nohup) stays ignored.
void tempremoveonsignals();
