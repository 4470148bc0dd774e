// VekU's dialogue: the start-up screen, the main loop with the mode
// question and the quit confirmation, key entry, file selection and the
// conversion with the continuation file VEK.CON.
//
// The dialogue scrolls: every line is written at the bottom row and pushes
// the screen up, and each text field is edited in place on row 25.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cipher/cipher.h"
#include "conversion/sequence.h"
#include "cipher/layout.h"
#include "interactive/console/console.h"
#include "platform/dosfiles.h"

// Longest texts of the counted fields; a longer text assigned to one keeps
// its first characters.
constexpr size_t keytextmax = 72;
constexpr size_t namemax = 32;
// A temporary name: a file name with its four-character mark.
constexpr size_t tmpnamemax = namemax + 4;
constexpr size_t drivemax = 2;

// The text the key prompt offers before any key was given; a build setting.
extern const char* const defaultkey;

// The dialogue state, one record for the whole run.
struct dialoguestate {
  counted keyrecall;  // recall text of the key prompt: the key text last used
  counted keytext;    // key text of the current key entry
  // The key file the latest key was read from, which no output may replace.
  bool keyfromfile = false;
  dosfileid keyfile;
  counted drive;      // default drive put in front of names without one
  counted inname, outname;
  counted namebuf;    // text edited at the file-name prompts
  counted tmpname;    // name under which the output is created
  bool initmode = false;
  bool encipher = false;
  bool exists = false;   // the output existed and is replaced through tmpname
  bool aborted = false;  // the current conversion or VEK.CON operation failed
  int64_t total = 0;      // data bytes converted in this conversion
  // One block, the block loop's when its ring cannot be had.
  uint8_t buf[blockbytes] = {};
  dosfile infile;         // the input while the output is asked for
  // The conversion: its job, and its files from the output's creation on
  // (the input handed over to it).
  conversionjob job;
  conversionfiles files;
  bool claimfailed = false;  // VEK.CON could not be moved on before the output
};

extern dialoguestate dlg;
// The keystream state that lives beside the dialogue for the whole run.
extern cipherstate cst;

// Assigns src to a counted field, cut at its maximum.
void assign(counted& field, const counted& src, size_t max);

// A line of the dialogue: the text, then a line end.
void writeline(std::string_view text);

// Start-up screen and the values at start.
void startup();
// Passes of key entry and one operation until the quit question is
// answered yes.
void mainloop();
// The quit confirmation, asked only while quitflag is set; sets quitflag
// and returns the answer.
bool askquit();
void askmode();
// The one-key reader of the mode question: 'D', 'E', 'I', or ' ' for F2.
char readmode(helpcallback help);

void askkey();

void askinput();
void askoutput();
void setdrive();
void maketemp();

void convert();
void initcon();

// The wipe of key material at the end of the run.
void wipeatexit();
