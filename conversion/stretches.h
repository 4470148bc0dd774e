// One stream's keystream spread over several threads.  A chunk is cut into
// stretches; the first is converted on the true state, each later one from
// a zero pool at the place where the generators will be when the stream
// gets there, then put right with the pool its predecessors leave (see
// "the keystream in stretches" in cipher/cipher.h).  The pools chain by
// XOR.  The bytes, and the state left behind, are those of convbuf over
// the whole chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"

// Most stretches a chunk is cut into, one thread each (the calling thread
// takes the first).
constexpr unsigned maxstretches = 8;
static_assert(maxstretches < 20, "the first stretch's share is 20 - n twentieths of the others");
// A chunk smaller than this is converted on the calling thread alone: the
// handoffs would cost more than they save.
constexpr size_t stretchminbytes = size_t{64} << 10;

struct crew;

// Where stretch k of n starts in a chunk of the given bytes (k = n: its
// end).  Stretches start at even offsets; only the last may be odd.
size_t stretchstart(unsigned n, size_t bytes, unsigned k);

// How many stretches the processors this process may run on allow: one
// per processor (sched_getaffinity), at most maxstretches; 1 on one.
unsigned stretchesallowed();

// Starts a crew for n stretches (2..maxstretches), n - 1 threads; nullptr
// when the threads or the memory cannot be had, or n is out of range.
crew* startcrew(unsigned n);

// Ends the crew's threads, wipes what they held and frees it.
void endcrew(crew* c);

// Converts n bytes at data exactly as convbuf(st, data, n) would; every
// count but the last of a stream must be even.  nextn is the size of the
// chunk that follows this one when it is known, else 0: where its
// stretches start is then worked out while this one is converted.
void crewconvert(crew& c, cipherstate& st, uint8_t* data, size_t n, size_t nextn);
