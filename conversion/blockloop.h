// The block loop every program converts its data with: a reader thread
// fills chunks of many blocks ahead, the calling thread converts them and a
// writer thread writes them behind, over a small ring of chunks.  The data
// meets the keystream in blocks of blockbytes, each filled unless the input
// ends in it, in order, so a file converts to the same bytes whichever
// program and whichever pieces the input arrives in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"
#include "cipher/layout.h"

// Bytes read and written at a time: many blocks, so that the handoffs
// between the threads are few.
constexpr size_t chunkbytes = 16 * blockbytes;
// An input of fewer bytes than this is converted on the converting thread
// alone: starting threads for its stretches would cost more than they save.
constexpr int64_t crewminbytes = int64_t{1} << 20;

// How the loop runs.  overlapped is what the programs use, on any number
// of processors; plain reads, converts and writes in turn on the calling
// thread, and is taken by overlapped too when its threads or its memory
// cannot be had.
enum class loopmode { overlapped, plain };

// Outcome of the block loop.
enum class loopend { done, readerror, writeerror };
struct loopresult {
  loopend end = loopend::done;
  int err = 0;            // errno of the failed read or write; 0 for an input that ended early
  size_t failedbytes = 0;  // writeerror: the size of the block whose write failed
};

struct blockjob {
  cipherstate* st = nullptr;  // started keystream
  int in = -1, out = -1;
  // Bytes to read; below 0, everything to the end of the input.
  int64_t limit = -1;
  // A block that cannot be read whole is a read failure (err 0 when the
  // input ended early): it is neither converted nor written.  Otherwise
  // the bytes that arrived before the input ended or a read failed are
  // the last block and are converted and written.
  bool wholeblocks = false;
  loopmode mode = loopmode::overlapped;
  // The caller flushes the output to its disk after the loop (see
  // conversion/sequence.h).  The loop then starts write-back as it goes,
  // where that pays, so that the flush finds little left to store.
  bool flushed = false;
  // Stretches each chunk's keystream is cut into, converted side by side on
  // threads of their own (stretches.h): 0 for as many as the processors
  // this process may run on allow, 1 for none.  Only the overlapped loop
  // has them, and only for an input that may reach crewminbytes.
  unsigned stretches = 0;
  // The caller's own buffer of blockbytes, which carries the data block by
  // block when no memory for the ring can be had.
  uint8_t* spare = nullptr;

  // Called on the calling thread for each block, in order, once it has
  // been written, with its size.
  void* ctx = nullptr;
  void (*written)(void* ctx, size_t n) = nullptr;
};

// Converts the input into the output.  A read error is reported after
// every block before it has been written.  A write error ends the loop at
// once, without waiting for a read in progress: the reader may be blocked
// for good in a pipe that never ends.  It is then left to finish that one
// read (into memory of its own) and reads no more.  When the process
// exits in the middle of the loop (VekU's Ctrl-Break from a written hook),
// a write under way is let finish and no other starts.
loopresult blockloop(const blockjob& job);

// Whether starting write-back of a written range pays: for a regular file
// on a file system that keeps its data anywhere but in memory.
bool writebackpays(int fd);
