// VEKN: enciphers or deciphers one named file into another.
#include "command/runcommand.h"

namespace {

// Turns the command line into a request and passes it, with this command's texts and status table,
// to runcommand, whose return value becomes the exit status. Four outcomes share status 1, and 6
// reports a completed initialisation, so a nonzero status need not mean failure. The inopen and
// outopen messages take a file name before the error number, unlike the others.
const statusrow table[] = {
    {outcome::usage, 1, nullptr},
    {outcome::keyread, 1, "VEKN: read error no. %d\n"},
    {outcome::keymismatch, 1, "VEKN: the two keys typed differ\n"},
    {outcome::keyuntyped, 1, "VEKN: no key typed\n"},
    {outcome::blockwrite, 2, "VEKN: write error no. %d\n"},
    {outcome::memory, 3, "VEKN: not enough memory\n"},
    {outcome::initopen, 4, "VEKN: cannot open VEK.CON, error no. %d\n"},
    {outcome::initwrite, 5, "VEKN: cannot write VEK.CON, error no. %d\n"},
    {outcome::initdone, 6, "Continuation file VEK.CON updated\n"},
    {outcome::inopen, 7, "VEKN: cannot open %s error no. %d\n"},
    {outcome::outopen, 8, "VEKN: cannot open %s error no. %d\n"},
    {outcome::conopen, 9, "VEKN: cannot open VEK.CON, error no. %d\n"},
    {outcome::conread, 10, "VEKN: cannot read VEK.CON, error no. %d\n"},
    {outcome::headwrite, 11, "VEKN: write error no. %d\n"},
    {outcome::headread, 12, "VEKN: read error no. %d\n"},
    {outcome::readerror, 13, "VEKN: read error no. %d\n"},
    {outcome::updateopen, 14, "VEKN: cannot open VEK.CON, error no. %d\n"},
    {outcome::updatewrite, 15, "VEKN: cannot write VEK.CON, error no. %d\n"},
};

// The row count is computed from the table, so adding a row needs no change here.
const commanddef vekn = {
    {"VEKN - VEK system for enciphering data in named files",
     "Version 6.00, 1992-11-15, 1400 hours",
     "Copyright (C) the VEK developers",
     {"usage: VEKN key [infile outfile [D]]", "  key only => Init VEK.CON file using key and exit",
      "      no D => Encipher and update VEK.CON file", "         D => Decipher"}},
    table,
    sizeof table / sizeof table[0]};

// VEKN key [infile outfile [D]]: the key alone initialises; a fourth
// argument must begin with D or d.
bool arguments(int argc, char** argv, request& rq) {
  // The count is tested first, so argv[4] is read only when present; an empty one yields its
  // terminating zero, not D.
  bool decipher = argc == 5 && (argv[4][0] == 'D' || argv[4][0] == 'd');
  // With argc 5, "key in out E" is refused rather than enciphered; argc 3, an input without an
  // output, fails too.
  if (argc != 2 && argc != 4 && !decipher) return false;
  rq.key = argv[1];
  rq.mode = argc == 2 ? runmode::init : decipher ? runmode::decipher : runmode::encipher;
  if (argc > 2) {
    rq.inname = argv[2];
    rq.outname = argv[3];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  request rq;
  // A null request marks refused arguments; otherwise rq outlives the call that uses it.
  return runcommand(vekn, argc, argv, arguments(argc, argv, rq) ? &rq : nullptr);
}
