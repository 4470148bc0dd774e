// Access to the continuation file VEK.CON, for every program of the suite.
//
// VEK.CON decides where a keystream starts: two encipherments under one key
// that start from the same block have the same keystream.  So every program
// reads and writes it through this module, which guarantees:
//
// - Claim before output.  An encipherment claims its block (conclaim)
//   before the first byte of its output exists: under the lock it reads
//   the block, computes the block that follows it and puts that in place,
//   and only then lets go of the lock.  Whatever happens to the run
//   afterwards (a failure, a kill, a full disk), the block its output
//   starts with is never handed out again.  After the last block the run
//   computes the next block once more (generator 2 can change it on the
//   way) and, when it differs, confinish puts it in place of the claimed
//   one, but only if VEK.CON still holds the claimed block: another run may
//   have claimed that one meanwhile, and it must not be handed out twice.
//
// - Atomic replacement.  Every replacement (the claim's, the final
//   block's, an initialisation's) writes the 18 bytes to a
//   temporary file beside VEK.CON, flushes it to the disk and renames it
//   over VEK.CON.  The temporary has no name until it is complete where
//   the file system offers that, and is "VEK.CON.<pid>.tmp" elsewhere
//   (platform/tempfile.h, which also removes it at a signal that ends the
//   process).  At every moment VEK.CON holds either the old block or the
//   new one, whole.  When anything fails the old VEK.CON is left exactly
//   as it was and the temporary goes.  A VEK.CON with more than one name
//   (hard links) is rewritten in place instead, by one write of 18 bytes,
//   so every name sees the new block.
//
// - Exclusive use, briefly.  The lock is flock(2) on the directory that
//   holds VEK.CON, and while it is held every access to VEK.CON and its
//   temporary file is made through that directory's descriptor.  No name
//   has to stay in place for the lock to hold: removing or renaming files,
//   or the directory itself, moves nothing away from under a waiting
//   process, and there is no lock file that a removal could replace.  For
//   a claim or a final block VEK.CON is locked itself as well, as another
//   name of it may lie in another directory (and may go while a run there
//   holds it).  The lock is held only for a claim, a final replacement or
//   an initialisation, never while data is read or written, so runs in
//   one directory can stand in one pipe.  The kernel
//   drops it when its holder exits or is killed.  Deciphering reads no
//   VEK.CON and takes no lock.
//
// - Durable.  A replacement has lasted only once the directory is flushed
//   too: a failed flush fails it (a write fault), lest the old block come
//   back after a crash and start a second keystream.  Only a file system
//   that offers no flush of a directory at all is taken as it is.  Where
//   the system lets this process do so (root), the new file keeps the
//   owner and group of the old one, so its user can go on using it.
//
// - Shared and odd files.  A VEK.CON that is a symbolic link stands for its
//   target: the target is read, locked (its directory) and replaced, so
//   directories that share one continuation file through links take
//   distinct blocks.  A link is followed only where the kernel would follow
//   it for an open (platform/links.h): in a sticky world-writable directory
//   such as /tmp only a link of this user or of the directory's owner, so
//   that a link planted by another user replaces nothing elsewhere; other
//   links are refused as a name that cannot be opened (EACCES).  A VEK.CON
//   that is not a regular file (a FIFO, a device, a directory) is refused
//   at once, never waited on: EISDIR for a directory, EINVAL for anything
//   else.
//
// - A new chain.  Initialisation writes a block drawn from the system's
//   random source (conrandom), so that no two directories, nor two
//   initialisations of one, start the same chain, and no header tells
//   anything about the key.  A copy of VEK.CON, carried elsewhere or
//   restored from a backup, goes on with the original's chain; it must be
//   initialised anew.
//
// Every call returns a conresult: the fault (none when all went well) and
// errno of the failed system call (0 when no call failed, e.g. a VEK.CON
// that ends before 18 bytes).  The caller turns the fault into its own
// status and message:
//
//   lock     the directory that holds VEK.CON cannot be opened or locked,
//            or a link on the way may not be followed
//   open     VEK.CON does not open, or is no regular file
//   length   (exact reads only) its size is not 18 bytes
//   read     fewer than 18 bytes could be read
//   close    closing a file that was written failed
//   create   the new VEK.CON cannot be created: its temporary file cannot
//            be created, the rename fails, or the name holds something that
//            is not a regular file
//   write    a write or the flush to the disk failed, or (conrandom) the
//            random source gave no block
//
// The commands read the first 18 bytes of a longer VEK.CON (exact = false);
// the interactive program insists on exactly 18 (exact = true).
//
// All functions take the path of the continuation file; programs pass
// confilename (VEK.CON in the current directory), tests may pass another.
#pragma once

#include <cstdint>
#include <string>

#include "cipher/cipher.h"
#include "cipher/layout.h"
#include "platform/ioresult.h"

enum class confault { none, lock, open, length, read, close, create, write };

struct conresult {
  confault fault = confault::none;
  int err = 0;  // errno of the failed call, or 0
  bool ok() const { return fault == confault::none; }
};

// The held lock: the locked directory's descriptor (-1 when not held),
// its name and the name of VEK.CON inside it.
struct conlockhandle {
  int fd = -1;
  std::string dir;
  std::string name;
};

// Called again and again while another process holds the lock, with the
// milliseconds waited so far, about every 20 ms; a program that must stay
// responsive shows that it waits and looks at its keyboard here.  Without
// one, the wait is a plain blocking one.  Waiting is never a failure.
using conwait = void (*)(long waitedms);

// The file path stands for: path itself, or the end of the chain of
// symbolic links it starts (which need not exist), each link followed
// only as the kernel would.  Fails with EACCES for a link that may not be
// followed, ELOOP for too long a chain (platform/links.h).
ioresult contarget(const std::string& path, std::string& target);

// Takes the exclusive lock, waiting for another holder to finish.
conresult conlock(conlockhandle& lk, const std::string& path = confilename, conwait wait = nullptr);

// Releases the lock; harmless when it is not held.
void conunlock(conlockhandle& lk);

// The blocks of one encipherment.
struct conclaimed {
  uint8_t block[conbytes] = {};  // its keystream starts from this one
  uint8_t next[conbytes] = {};   // put in VEK.CON by the claim
};

// The block that follows b for the keyed state st, as makecon gives it
// after a keystream started from b that has not yet changed repeat; st
// itself is left alone.
conblock conafter(const cipherstate& st, const conblock& b);

// The claim: lock, read the block (exact: VEK.CON must be 18 bytes long;
// otherwise its first 18 are read), put the block after it (conafter with
// st) in place, unlock.  Faults: open, length and read for the read (a
// failed close of the file read is none: the block is valid), create,
// write and close for the replacement.  The lock is released on every
// path.
conresult conclaim(conclaimed& c, const cipherstate& st, bool exact, const std::string& path = confilename,
                   conwait wait = nullptr);

// After the last block, with final = makecon from the block the run
// started from: when final differs from c.next and VEK.CON, under the
// lock, still holds exactly c.next, VEK.CON is replaced by final.
// Anything else in VEK.CON (another run's claim, a new initialisation, no
// file) is left alone and is no fault.
conresult confinish(const conclaimed& c, const uint8_t final[conbytes], const std::string& path = confilename,
                    conwait wait = nullptr);

// A block for initialisation from the system's random source; a write
// fault with errno when the source fails.  Nothing else stands in for it:
// a block that could come again would start a keystream again.
conresult conrandom(uint8_t block[conbytes]);

// Initialisation: VEK.CON replaced by block under the lock.  A hard-linked
// VEK.CON is rewritten in place, for which it need not be readable.
conresult coninit(const uint8_t block[conbytes], const std::string& path = confilename, conwait wait = nullptr);
