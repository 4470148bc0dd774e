// VEKP: enciphers or deciphers standard input to standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cipher/tempfile.h"
#include "command/command.h"

namespace {

const bannertext banner = {
    "VEKP - VEK system for enciphering data through pipes",
    "Version 6.00, 1992-11-15, 1400 hours",
    "Copyright (C) the VEK developers",
    {"usage: VEKP key [D/I] [<infile] [>outfile]", "  D = Decipher",
     "  I = Init VEK.CON file using key and exit", "  default = Encipher and update VEK.CON file"}};

commandstate cmd;

// The standard streams of this system carry bytes untranslated already, so
// switching them to binary mode always succeeds.
bool binarymode(int) { return true; }

int init(int argc, char** argv) {
  if (!allocate(cmd)) {
    fprintf(stderr, "VEKP: not enough memory\n");
    return 1;
  }
  if (!preparekey(cmd, argv[1])) {
    fprintf(stderr, "VEKP: read error no. %d\n", errno);
    return 1;
  }
  if (argc > 2 && (argv[2][0] == 'I' || argv[2][0] == 'i')) {
    conresult r = initcon(cmd);
    if (r.fault == confault::lock || r.fault == confault::create) {
      fprintf(stderr, "VEKP: cannot open VEK.CON, error no. %d\n", r.err);
      return 2;
    }
    if (!r.ok()) {
      fprintf(stderr, "VEKP: cannot write VEK.CON, error no. %d\n", r.err);
      return 3;
    }
    fprintf(stderr, "Continuation file VEK.CON updated\n");
    return 4;
  }
  if (argc > 2 && (argv[2][0] == 'D' || argv[2][0] == 'd')) cmd.encipher = false;

  if (!binarymode(STDIN_FILENO)) {
    fprintf(stderr, "Binary mode not available for stdin\n: %s\n", strerror(errno));
    return 5;
  }
  if (!binarymode(STDOUT_FILENO)) {
    fprintf(stderr, "Binary mode not available for stdout\n: %s\n", strerror(errno));
    return 6;
  }

  uint8_t block[conbytes];
  if (cmd.encipher) {
    // VEK.CON moves on before a byte of output exists: whatever becomes of
    // this run, its block never starts another keystream.  A claim that
    // cannot put the next block in place fails with the update's status.
    conresult r = claimcon(cmd);
    if (r.fault == confault::lock || r.fault == confault::open) {
      fprintf(stderr, "VEKP: cannot open VEK.CON, error no. %d\n", r.err);
      return 7;
    }
    if (r.fault == confault::length || r.fault == confault::read) {
      fprintf(stderr, "VEKP: cannot read VEK.CON, error no. %d\n", r.err);
      return 8;
    }
    if (r.fault == confault::create) {
      fprintf(stderr, "VEKP: cannot open VEK.CON, error no. %d\n", r.err);
      fprintf(stderr, "return = %d\n", 12);
      return 12;
    }
    if (!r.ok()) {
      fprintf(stderr, "VEKP: cannot write VEK.CON, error no. %d\n", r.err);
      fprintf(stderr, "return = %d\n", 13);
      return 13;
    }
    memcpy(block, cmd.claim.block, conbytes);
    if (!writefull(STDOUT_FILENO, block, conbytes)) {
      fprintf(stderr, "VEKP: write error no. %d\n", errno);
      return 9;
    }
  } else {
    int err = 0;
    if (!readheader(STDIN_FILENO, block, err)) {
      fprintf(stderr, "VEKP: read error no. %d\n", err);
      return 10;
    }
  }
  start(cmd, block);
  fprintf(stderr, cmd.encipher ? "\nEncipher\n" : "\nDecipher\n");
  return 0;
}

int term(const loopresult& lr) {
  if (lr.end == loopend::readerror) {
    fprintf(stderr, "VEKP: read error no. %d\n", lr.err);
    return 11;
  }
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  if (!cmd.encipher) return 0;
  conresult r = finishcon(cmd);
  if (r.fault == confault::lock || r.fault == confault::create) {
    fprintf(stderr, "VEKP: cannot open VEK.CON, error no. %d\n", r.err);
    return 12;
  }
  if (!r.ok()) {
    fprintf(stderr, "VEKP: cannot write VEK.CON, error no. %d\n", r.err);
    return 13;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    writebanner(banner);
    return 1;
  }
  ignorebrokenpipe();
  tempremoveonsignals();
  int status = init(argc, argv);
  if (status != 0) {
    finish(cmd);
    return status;
  }
  loopresult lr = blockloop(cmd, STDIN_FILENO, STDOUT_FILENO, false);
  if (lr.end == loopend::writeerror) {
    finish(cmd);
    fprintf(stderr, "VEKP: write error no. %d\n", lr.err);
    return 2;
  }
  status = term(lr);
  finish(cmd);
  fprintf(stderr, "return = %d\n", status);
  return status;
}
