// One run of a command, the same for both commands: the process set up,
// help and version, the key, initialisation of VEK.CON or the files, then
// the conversion sequence every program shares (conversion/sequence.h),
// each failure ending the run with the status and message of the
// command's table.  A command's own file gives only its banner, its
// arguments (read into a request) and its table.
#pragma once

#include <cstddef>

#include "command/command.h"

// Everything a run can come to that has a status of its own.
enum class outcome {
  usage,        // arguments that do not fit: banner and usage
  memory,       // buf, the pool or any other memory of the run not available
  keyread,      // a key file that exists but cannot be opened or read
  keymismatch,  // a key typed twice on a terminal, differently
  keyuntyped,   // the end of the input at a terminal's prompt, before Enter
  initopen,     // key alone: VEK.CON cannot be created
  initwrite,    // key alone: VEK.CON not written in full
  initdone,     // key alone: VEK.CON initialised
  binaryin,     // standard input cannot be put in binary mode
  binaryout,    // standard output cannot be put in binary mode
  inopen,       // the input file cannot be opened
  outopen,      // the output file cannot be created
  conopen,      // enciphering: VEK.CON cannot be opened
  conread,      // enciphering: fewer than 18 bytes in VEK.CON
  headwrite,    // enciphering: first record not written in full
  headrefused,  // enciphering: standard output is the input, VEK.CON or the key file
  blockrefused, // deciphering: the same
  headread,     // deciphering: input shorter than 18 bytes
  blockwrite,   // block loop: a block not written in full
  readerror,    // read error on the input
  updateopen,   // VEK.CON cannot be created for the update
  updatewrite,  // VEK.CON not written in full in the update
};

// A row of a command's table.  In the message %d stands for the error
// number and %s for the file's name (the error's description for the
// binary modes); the usage row has no message, as it writes the banner
// and usage.
struct statusrow {
  outcome what;
  int status;
  const char* message;
};

enum class runmode { init, encipher, decipher };

// The arguments of a run as the command read them.
struct request {
  char* key = nullptr;            // key text or a key file's name; wiped when it is the key
  runmode mode = runmode::encipher;
  const char* inname = nullptr;   // nullptr: standard input and output
  const char* outname = nullptr;
};

struct commanddef {
  bannertext banner;
  const statusrow* table;
  size_t rows;
};

// Runs the command to its exit status.  rq is nullptr when the arguments
// do not fit.  "--help" or "-h" as the only argument shows banner and
// usage, "--version" the banner alone, before the arguments are looked at;
// a key text that begins with "-" otherwise stays a key.
int runcommand(const commanddef& def, int argc, char** argv, const request* rq);

// Writes the message of a row to the error stream: %d as err, %s as name.
void writemessage(const char* message, int err, const char* name);
