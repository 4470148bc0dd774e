// The one sequence of a conversion, for every program: the output opened
// (or refused), VEK.CON claimed, the first record written or read, the
// keystream started, the block loop, the files closed, VEK.CON's final
// block, and the result put in place.  Each program fills a job, calls
// openoutput and runconversion, and turns the outcome into its own
// statuses or screen lines; none of them repeats a step.
//
// The order, and why:
// - The output is opened before VEK.CON is claimed, so that an output that
//   cannot be had spends no block.
// - The claim moves VEK.CON on before the first byte of output exists (see
//   conversion/confile.h).
// - A result written under a temporary name takes its file's name only
//   once it is complete, closed and on disk, and once VEK.CON holds its
//   final block: an in-place file is either the original or the whole
//   result.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cipher/cipher.h"
#include "conversion/blockloop.h"
#include "conversion/confile.h"
#include "platform/tempfile.h"

// What a program asks of one conversion.
struct conversionjob {
  cipherstate* st = nullptr;  // keyed; the keystream is started here
  uint8_t* spare = nullptr;   // blockbytes of the caller's, for the loop
  bool encipher = true;

  // Bytes of the input to convert, the first record included; below 0,
  // all of it.  Deciphering an input of exactly the first record is the
  // step headonly.
  int64_t limit = -1;
  // A block that cannot be read whole is a read failure (see blockjob).
  bool wholeblocks = false;
  // Every output is flushed to its disk before it is closed; otherwise
  // only one written under a temporary name is.
  bool flushed = false;

  // The output by name.  A result under a temporary name replaces
  // outname once complete: under tmpname when given (a name the user
  // knows, so a result that cannot take outname stays there), else, when
  // outname is the input itself, under "<file>.<pid>.tmp" beside the file
  // outname leads to.  A new output is created with perms (less the umask);
  // an in-place one takes the input's permission bits.
  std::string outname;
  std::string tmpname;
  mode_t perms = 0666;
  // outname is the very name the input was opened by: the output must be
  // the input itself, converted in place.  Should the name lead elsewhere
  // by now (traded for a link meanwhile), the output is refused (EBUSY)
  // rather than written to another file.
  bool inplace = false;

  // The key file the key came from, which no output may replace.
  bool keyfile = false;
  dev_t keydev = 0;
  ino_t keyino = 0;

  // VEK.CON: its path, whether it must hold exactly 18 bytes, and what
  // to do while another program holds its lock.
  std::string conpath = confilename;
  bool exactcon = false;
  conwait wait = nullptr;

  // Called once the keystream has started, before the first block; and
  // for each block once it is written, with its size (see blockjob).
  void* ctx = nullptr;
  void (*started)(void* ctx) = nullptr;
  void (*written)(void* ctx, size_t n) = nullptr;
};

// The files of one conversion, held from openoutput to the end of
// runconversion, which releases them all on every path.
struct conversionfiles {
  int in = -1;         // the input, opened by the caller and handed over
  int out = -1;        // the output, written directly (-1 while in result)
  tempfile result;     // the output under its temporary name
  conclaimed claim;    // encipherment: the blocks of VEK.CON
};

// The steps a conversion can fail at, in the order they are taken.
enum class conversionstep {
  none,
  refused,     // the output is VEK.CON, the key file, or the input where it may not be (EBUSY)
  outopen,     // the output cannot be opened or created
  claim,       // encipherment: VEK.CON cannot be claimed (fault in con)
  headwrite,   // the first record not written in full
  headonly,    // deciphering: the input holds the first record and no data
  headread,    // deciphering: the first record not read in full (err 0: the input ended)
  readerror,   // a block not read (err 0: the input ended early)
  blockwrite,  // a block not written in full (its size in failedbytes)
  outclose,    // the output's flush or close failed
  final,       // encipherment: VEK.CON's final block not put in place (fault in con)
  place,       // the result could not take its name
};

// What a refused output would have destroyed.
enum class refusal { none, input, con, keyfile };

struct conversionoutcome {
  conversionstep failed = conversionstep::none;  // the first step that failed
  int err = 0;                                   // its errno, or 0
  refusal refused = refusal::none;               // refused: the file the output is
  bool bytemp = false;                           // refused: through the job's tmpname
  confault con = confault::none;                 // claim and final: VEK.CON's fault
  int64_t bytes = 0;                             // data bytes written
  size_t failedbytes = 0;                        // blockwrite: the block whose write failed
  // Besides the first failure: the output's close (after an earlier
  // failure), and the input's close, which the programs only report.
  bool outclosefailed = false;
  bool inclosefailed = false;
  bool ok() const { return failed == conversionstep::none; }
};

// Opens the output of the job into f: refused (EBUSY) when it would
// replace VEK.CON or the key file, when the temporary name is the input,
// or when the input itself is named as the output and is no regular file;
// otherwise emptied or created, or its temporary created.  f.in must be
// open.  The name is looked at before anything is opened for writing, so a
// device or FIFO is not even opened, and again once the file is open,
// before it is emptied.  On a failure nothing is left open or created.
conversionoutcome openoutput(const conversionjob& job, conversionfiles& f);

// Takes the output (a descriptor the caller opened, e.g. standard output)
// as written directly, unless writing it would destroy what the run
// depends on: refused (EBUSY), with nothing written or claimed, when it is
// VEK.CON or the key file, or a regular file that is the input itself
// (also one opened for appending, which would read back its own output
// for ever).  f.in must be open.
conversionoutcome adoptoutput(const conversionjob& job, conversionfiles& f, int fd);

// The rest of the sequence, from the claim to the result in place, with
// the files released (closed; a temporary put in place or removed) on
// every path.  After a failure, an output written directly keeps what was
// written so far and a temporary goes.  A result under the job's tmpname
// still takes its name when only VEK.CON's final block failed, as its
// data is complete, and stays under tmpname when the rename fails.
conversionoutcome runconversion(const conversionjob& job, conversionfiles& f);

// Releases f without converting: closes what is open, removes a
// temporary.
void dropoutput(conversionfiles& f);

// Mode I: a new chain, from a block of the system's random source put in
// VEK.CON (see conversion/confile.h).  A failing random source is a write
// fault, and nothing is written.
conresult initialisecon(const std::string& conpath = confilename, conwait wait = nullptr);
