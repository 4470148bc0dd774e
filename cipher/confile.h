// Access to the continuation file VEK.CON, for every program of the suite.
//
// VEK.CON decides where a keystream starts: two encipherments under one key
// that start from the same block have the same keystream.  So every program
// reads and writes it through this module, which guarantees:
//
// - Atomic replacement.  conreplace writes the 18 bytes to a temporary file
//   in the same directory ("VEK.CON.<pid>.tmp"), flushes it to the disk and
//   renames it over VEK.CON.  At every moment VEK.CON holds either the old
//   block or the new one, whole.  When anything fails the old VEK.CON is
//   left exactly as it was and the temporary file is removed.
//
// - Exclusive use.  An encipherment takes conlock before it reads VEK.CON
//   and keeps it until conreplace has put the next block in place (or the
//   run has failed); initialisation (mode I) takes it around conreplace.
//   Deciphering reads no VEK.CON and takes no lock.  The lock is flock(2)
//   on the separate file "VEK.CON.lock" beside VEK.CON, which is created
//   when missing and never renamed or removed, so a rename of VEK.CON never
//   moves the lock away from under a waiting process.  The kernel drops the
//   lock when its holder exits or is killed.  conlock waits as long as it
//   takes; waiting is never a failure.
//
// Every call returns a conresult: the fault (none when all went well) and
// errno of the failed system call (0 when no call failed, e.g. a VEK.CON
// that ends before 18 bytes).  The caller turns the fault into its own
// status and message:
//
//   conlock     fault::lock    the lock file cannot be opened or locked
//   conread     fault::open    VEK.CON does not open
//               fault::length  (exact only) its size is not 18 bytes
//               fault::read    fewer than 18 bytes could be read
//               fault::close   closing it failed (the block is valid)
//   conreplace  fault::create  the temporary file cannot be created
//               fault::write   a write, the flush or the rename failed
//               fault::close   closing the temporary file failed
//
// The commands read the first 18 bytes of a longer VEK.CON (exact = false);
// the interactive program insists on exactly 18 (exact = true).
//
// All functions take the path of the continuation file; programs pass
// confilename (VEK.CON in the current directory), tests may pass another.
#pragma once

#include <cstdint>
#include <string>

#include "cipher/layout.h"

enum class confault { none, lock, open, length, read, close, create, write };

struct conresult {
  confault fault = confault::none;
  int err = 0;  // errno of the failed call, or 0
  bool ok() const { return fault == confault::none; }
};

// The held lock: the descriptor of the lock file, -1 when not held.
struct conlockhandle {
  int fd = -1;
};

// Name of the lock file that belongs to the continuation file at path.
std::string conlockname(const std::string& path = confilename);

// Takes the exclusive lock, waiting for another holder to finish.
conresult conlock(conlockhandle& lk, const std::string& path = confilename);

// Releases the lock; harmless when it is not held.
void conunlock(conlockhandle& lk);

// Reads the continuation block from VEK.CON into out.  On a fault out may
// hold part of the file; the caller must not use it.
conresult conread(uint8_t out[conbytes], bool exact, const std::string& path = confilename);

// Replaces VEK.CON by a file holding exactly the 18 bytes of block.
conresult conreplace(const uint8_t block[conbytes], const std::string& path = confilename);
