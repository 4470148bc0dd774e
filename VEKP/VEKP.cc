// VEKP: enciphers or deciphers standard input to standard output.
#include "command/runcommand.h"

namespace {

// Turns the command line into a request and hands it to runcommand with the fixed texts and
// statuses of this command. Each row pairs an outcome with its exit status and message. Statuses
// are shared, so 9 can mean a failed or a refused first write, and only the message tells them
// apart. Status 4 reports a completed initialisation, not a failure.
const statusrow table[] = {
    {outcome::usage, 1, nullptr},
    {outcome::memory, 1, "VEKP: not enough memory\n"},
    {outcome::keyread, 1, "VEKP: read error no. %d\n"},
    {outcome::keymismatch, 1, "VEKP: the two keys typed differ\n"},
    {outcome::keyuntyped, 1, "VEKP: no key typed\n"},
    {outcome::initopen, 2, "VEKP: cannot open VEK.CON, error no. %d\n"},
    {outcome::blockwrite, 2, "VEKP: write error no. %d\n"},
    {outcome::initwrite, 3, "VEKP: cannot write VEK.CON, error no. %d\n"},
    {outcome::initdone, 4, "Continuation file VEK.CON updated\n"},
    {outcome::binaryin, 5, "Binary mode not available for stdin\n: %s\n"},
    {outcome::binaryout, 6, "Binary mode not available for stdout\n: %s\n"},
    {outcome::conopen, 7, "VEKP: cannot open VEK.CON, error no. %d\n"},
    {outcome::conread, 8, "VEKP: cannot read VEK.CON, error no. %d\n"},
    {outcome::headwrite, 9, "VEKP: write error no. %d\n"},
    {outcome::headrefused, 9, "VEKP: standard output is the input, VEK.CON or the key file, error no. %d\n"},
    {outcome::blockrefused, 2, "VEKP: standard output is the input, VEK.CON or the key file, error no. %d\n"},
    {outcome::headread, 10, "VEKP: read error no. %d\n"},
    {outcome::readerror, 11, "VEKP: read error no. %d\n"},
    {outcome::updateopen, 12, "VEKP: cannot open VEK.CON, error no. %d\n"},
    {outcome::updatewrite, 13, "VEKP: cannot write VEK.CON, error no. %d\n"},
};

// The row count is computed from the array, so a row added to the table is counted without a
// change here.
const commanddef vekp = {
    {"VEKP - VEK system for enciphering data through pipes",
     "Version 6.00, 1992-11-15, 1400 hours",
     "Copyright (C) the VEK developers",
     {"usage: VEKP key [D/I] [<infile] [>outfile]", "  D = Decipher",
      "  I = Init VEK.CON file using key and exit", "  default = Encipher and update VEK.CON file"}},
    table,
    sizeof table / sizeof table[0]};

// VEKP key [D/I]: only the mode's first character counts, and arguments
// after it are ignored.
bool arguments(int argc, char** argv, request& rq) {
  if (argc < 2) return false;
  rq.key = argv[1];
  // A missing mode and an empty one both give 0, which matches neither letter below.
  char m = argc > 2 ? argv[2][0] : 0;
  // "Init" initialises and "Di" deciphers; for any other first character rq.mode keeps the value
  // request gave it.
  if (m == 'I' || m == 'i')
    rq.mode = runmode::init;
  else if (m == 'D' || m == 'd')
    rq.mode = runmode::decipher;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  request rq;
  // Without a key the request pointer is null, which leads to the banner, the usage text and
  // status 1.
  return runcommand(vekp, argc, argv, arguments(argc, argv, rq) ? &rq : nullptr);
}
