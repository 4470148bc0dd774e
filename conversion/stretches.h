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
// takes the first).  Beyond this the walk that finds where the stretches
// start, which one thread makes over every chunk, is the bound.
constexpr unsigned maxstretches = 8;
// A chunk smaller than this is converted on the calling thread alone: the
// handoffs would cost more than they save.
constexpr size_t stretchminbytes = size_t{64} << 10;

// What each stretch is given of a chunk, in relative weights: equal where
// a crew starts, then as it balances them; each stays within these bounds.
constexpr uint32_t evenweight = 1024;
constexpr uint32_t leastweight = 64;
constexpr uint32_t mostweight = 4 * evenweight;

struct crew;

// Where each of the n stretches of a chunk of the given bytes starts,
// stretch k given weight[k] of it: at[0] is 0, at[n] the bytes, and
// at[k]..at[k + 1] stretch k.  Stretches start at even offsets; only the
// last may be odd.
void cutstretches(const uint32_t* weight, unsigned n, size_t bytes, size_t* at);

// Each stretch but the first costs about twice a plain conversion (the
// conversion from a zero pool, then the fix-up), so a crew pays only with
// this many stretches at least, each on a processor of its own beside the
// reader and the writer; and beyond the most it is given, more stretches
// bring little more speed for much more processor time.
constexpr unsigned fewestpaying = 3;
constexpr unsigned mostgiven = 6;

// How many stretches the processors this process may run on allow (one
// each but for one of them, sched_getaffinity): at most mostgiven, and 1
// (no crew) when that is fewer than fewestpaying.
unsigned stretchesallowed();

// Starts a crew for n stretches (2..maxstretches), n - 1 threads; nullptr
// when the threads or the memory cannot be had, or n is out of range.
crew* startcrew(unsigned n);

// Ends the crew's threads, wipes what they held and frees it.
void endcrew(crew* c);

// Converts n bytes at data exactly as convbuf(st, data, n) would; every
// count but the last of a stream must be even.  nextn is the size of what
// is converted after this when it is known, else 0: where its stretches
// start is then worked out while this is converted.  behind: more of the
// input was read and waiting when this was taken, so the converting is the
// slower step and more stretches pay; else fewer do.
void crewconvert(crew& c, cipherstate& st, uint8_t* data, size_t n, size_t nextn, bool behind);

// The weights the crew has come to, n of them (tests see them move).
const uint32_t* crewweights(const crew& c);
