// What every program of the system does to its own process before it
// touches a file or a key: standard descriptors that cannot be taken by
// the program's files, signals that would kill it without a message turned
// into failed writes, and key material kept out of core dumps and swap.
#pragma once

#include <cstddef>

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null,
// so that no file the program opens later gets its number and takes the
// data or messages meant for the stream.  The direction is the wrong one
// on purpose (standard input for writing, the others for reading): a
// program that uses a stream that was closed still fails on it with EBADF,
// as it would on the closed descriptor.  Without a /dev/null to open the
// descriptor stays closed.
void openstandardstreams();

// Ignores SIGPIPE and SIGXFSZ: a write to a pipe whose reader has gone
// then fails with EPIPE and a write past the file-size limit with EFBIG,
// and the program reports its write error instead of dying of the signal.
void ignorewritesignals();

// No core dump of this process: the core limit is set to 0 and the process
// is marked not dumpable (which also keeps other processes of the same
// user from tracing it or reading its memory).
void refusecoredumps();

// Locks the n bytes at p in memory so they are never written to swap.
// Best effort: where the system refuses (the lock limit, no privilege)
// nothing happens.
void lockinmemory(const void* p, size_t n);

// All of the above but the memory lock, in that order.
void guardprocess();
