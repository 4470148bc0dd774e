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

#include <fcntl.h>
#include <sys/types.h>

#include <string>

#include "platform/ioresult.h"

struct tempfile {
  std::string path;    // the temporary's name
  std::string target;  // the name it takes when complete
  int fd = -1;         // open for writing, -1 once closed
  int slot = -1;       // its entry in the table of temporaries, -1 when none

  // Set by the caller before tempcreate.  dir: the directory path and
  // target are names in (AT_FDCWD: both are paths); tempfile closes it
  // when ownsdir.  hidden: the temporary has no name at all until it is
  // complete, where the file system offers that (O_TMPFILE), and is given
  // path only at the commit, so that a process killed meanwhile leaves
  // nothing; until it takes target only its owner may read it, and then
  // it takes mode.  keepid: the commit renames only while target is still
  // the file of dev and ino (EBUSY otherwise), looked at right before.
  int dir = AT_FDCWD;
  bool ownsdir = false;
  bool hidden = false;
  mode_t mode = 0600;
  bool keepid = false;
  dev_t dev = 0;
  ino_t ino = 0;
  // hidden: a file that holds path already when the temporary is given it
  // was left by a killed process with this one's id and is replaced
  // (stale), or is never touched and the next name of tempname is taken.
  bool stale = false;

  bool anonymous = false;  // hidden and not yet given path
  int handle = -1;         // hidden: a path-only descriptor of the file, for its name and mode
};

// Notes t.path in the table and creates it for writing with mode (less the
// umask), never through a symbolic link.  exclusive: a file of that name
// is not touched, the call fails with EEXIST; otherwise it is emptied.
// Failed with errno in the result; the name is then no longer noted.  A
// hidden temporary is created for its owner alone and takes mode (less the
// umask) with its name, unless the caller sets t.mode afterwards.
ioresult tempcreate(tempfile& t, bool exclusive, mode_t mode);

// Puts the temporary in place of target: flushed to the disk and closed
// when still open, given its name (hidden), target checked (keepid),
// renamed over target, given its mode (hidden), the directory flushed so
// that the rename lasts; t.path is then cleared.  Failed with errno in the
// result when the flush, the close, the name, the check or the rename
// failed; the temporary is then still there for tempdrop.
ioresult tempcommit(tempfile& t);

// Closes the temporary if open and removes it (nothing when t.path is
// empty); errno is kept.
void tempdrop(tempfile& t);

// The directory part of path ("." for a bare name).
std::string dirof(const std::string& path);

// The last part of path (path itself for a bare name).
std::string baseof(const std::string& path);

// "/proc/self/fd/<fd>": the file itself, whatever its names.  In a buffer
// of its own, so that the steps after a commit's rename, which must all
// be taken, need no memory that could be refused.
struct fdname {
  char s[32];
};
fdname fdpath(int fd);

// "<name>.<pid>[.<k>].tmp" for a temporary beside name (a bare name), with
// name cut so that the whole fits in a directory entry.
std::string tempname(const std::string& name, int k);

// The table of temporaries.  tempnote gives the slot of path (in dir), or
// -1 when the table is full or the name too long (the file then simply is
// not removed at a signal); tempforget frees the slot.
int tempnote(const char* path, int dir = AT_FDCWD);
void tempforget(int& slot);

// Removes every noted temporary.  Async-signal-safe.
void tempremoveall();

// The signals that end the process remove the noted temporaries first,
// through the one chain of cleanups (platform/sigchain.h); the process then
// ends by the signal as usual.  A signal that is ignored when the process
// starts (nohup) stays ignored.
void tempremoveonsignals();
