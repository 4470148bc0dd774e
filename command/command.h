// The frame the two commands VEKP and VEKN share: memory, and the key text
// from the argument or a key file.  The conversion itself is the one
// sequence of every program (conversion/sequence.h).  Each command's own
// file holds only its banner, arguments and table of statuses (the run
// that walks the table is in runcommand.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"
#include "platform/ioresult.h"
#include "cipher/layout.h"

// The longest key text taken from a key file's first line.
constexpr size_t keyfilechars = 255;

// Process-wide state of one command run.
struct commandstate {
  uint8_t* buf = nullptr;       // blockbytes: the key text; the loop's blocks when its ring cannot be had
  cipherstate* st = nullptr;    // the keystream, with its pool
  bool encipher = true;
  // The key file the key came from, which no output may replace.
  bool keyfile = false;
  dev_t keydev = 0;
  ino_t keyino = 0;
};

// Text shown by the banner and usage of a command.
struct bannertext {
  const char* name;
  const char* version;
  const char* author;
  const char* usage[4];
};

// Writes banner and usage to the error stream.
void writebanner(const bannertext& b);

// Writes the banner alone.
void writename(const bannertext& b);

// Allocates buf and the cipher state, both locked in memory where the
// system allows; false when memory is short.
bool allocate(commandstate& c);

enum class keyresult {
  ok,
  readerror,  // a key file exists but cannot be opened or read
  mismatch,   // a key typed twice on a terminal, differently
  untyped,    // the end of the input (Ctrl-D) at a terminal's prompt, before Enter
};

// What reading the key came to: err is errno of the step that failed
// (readerror), len the key text's length (readkeytyped).
struct keyoutcome {
  keyresult what = keyresult::ok;
  int err = 0;
  size_t len = 0;
  bool ok() const { return what == keyresult::ok; }
};

// Takes the key text from arg (a key file's name or the key itself) and
// runs key preparation.  Key text given as the argument is wiped from the
// argument in place; a key file's name is left alone.  An argument is the
// key text only when no file of that name exists (or it names a
// directory).  A key file that is a terminal is asked for the key
// (readkeytyped), twice when twice is set.
keyoutcome preparekey(commandstate& c, char* arg, bool twice = false);

// The prompts on a terminal that gives the key.
constexpr const char* keyprompt = "Key: ";
constexpr const char* keyagainprompt = "Key again: ";

// Asks the terminal open as fd (path is its name, for writing the prompts)
// for the key: writes keyprompt to it, reads one line with the echo off and
// takes the key text from it by the key file's rules, into out (room for
// keyfilechars + 2 bytes).  twice: then asks with keyagainprompt, reads a
// second line into again (the same room) and compares.  The terminal's
// settings are back when it returns, and at a signal that ends the process
// meanwhile.  The length, mismatch when the two lines differ, untyped when
// a line ends by the end of the input instead of Enter, or readerror
// when the terminal cannot be written, set or read.  out and again hold
// nothing but the key text afterwards, and nothing unless ok.
keyoutcome readkeytyped(int fd, const char* path, bool twice, uint8_t* out, uint8_t* again);

// Reads the key text of a key file that is open as fd into out (room for
// keyfilechars + 2 bytes): the first line as a DOS text file reads, a CR
// before the LF dropped, a 0x1A ending the file, at most keyfilechars
// characters, ended by its first zero byte.  Reading stops as soon as the
// line is decided, so a terminal, pipe or FIFO that stays open after the
// first line gives its key at once and keeps what follows the line end.
// bytes is the length; on a failed read, out holds nothing.  Bytes of out
// beyond the text are wiped.
ioresult readkeyfile(int fd, uint8_t* out);

// Wipes the key material (erase) and releases the memory.
void finish(commandstate& c);
