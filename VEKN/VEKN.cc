// VEKN: enciphers or deciphers one named file into another.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher/tempfile.h"
#include "command/command.h"

namespace {

const bannertext banner = {
    "VEKN - VEK system for enciphering data in named files",
    "Version 6.00, 1992-11-15, 1400 hours",
    "Copyright (C) the VEK developers",
    {"usage: VEKN key [infile outfile [D]]", "  key only => Init VEK.CON file using key and exit",
     "      no D => Encipher and update VEK.CON file", "         D => Decipher"}};

struct filestate {
  int in = -1;
  int out = -1;
  // When the output names the input file itself, the result goes to a
  // temporary file and replaces the file only when the conversion is
  // complete (and, when enciphering, VEK.CON has moved on).
  tempfile result;
};

commandstate cmd;
filestate files;

bool samefile(int fd, const char* name) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the temporary file beside the file the output name leads to
// (through symbolic links), with that file's permissions.
int createtemp(const char* outname) {
  char real[PATH_MAX];
  tempfile& t = files.result;
  t.target = realpath(outname, real) != nullptr ? real : outname;
  // A name that happens to exist already is never touched; another is tried.
  for (int k = 0; k < 100; k++) {
    t.path = t.target + "." + std::to_string(getpid()) + (k ? "." + std::to_string(k) : "") + ".tmp";
    if (tempcreate(t, true, 0600) || errno != EEXIST) break;
  }
  if (t.fd < 0) {
    t.path.clear();
    return -1;
  }
  struct stat sb;
  if (fstat(files.in, &sb) == 0) fchmod(t.fd, sb.st_mode & 07777);
  return t.fd;
}

int openoutput(const char* outname) {
  if (samefile(files.in, outname)) return createtemp(outname);
  return open(outname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Puts a complete in-place result under the file's name; false with errno.
bool committemp() {
  if (files.result.path.empty()) return true;
  files.out = -1;
  return tempcommit(files.result);
}

// On a failure the original file stays as it was; its temporary goes.
void droptemp() {
  if (files.result.path.empty()) return;
  files.out = -1;
  tempdrop(files.result);
}

int init(int argc, char** argv) {
  if (!allocate(cmd)) {
    fprintf(stderr, "VEKN: not enough memory\n");
    return 3;
  }
  if (!preparekey(cmd, argv[1])) {
    fprintf(stderr, "VEKN: read error no. %d\n", errno);
    return 1;
  }
  if (argc == 2) {
    conresult r = initcon(cmd);
    if (r.fault == confault::lock || r.fault == confault::create) {
      fprintf(stderr, "VEKN: cannot open VEK.CON, error no. %d\n", r.err);
      return 4;
    }
    if (!r.ok()) {
      fprintf(stderr, "VEKN: cannot write VEK.CON, error no. %d\n", r.err);
      return 5;
    }
    fprintf(stderr, "Continuation file VEK.CON updated\n");
    return 6;
  }

  files.in = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (files.in < 0) {
    fprintf(stderr, "VEKN: cannot open %s error no. %d\n", argv[2], errno);
    return 7;
  }
  files.out = openoutput(argv[3]);
  if (files.out < 0) {
    fprintf(stderr, "VEKN: cannot open %s error no. %d\n", argv[3], errno);
    return 8;
  }
  cmd.encipher = argc == 4;

  uint8_t block[conbytes];
  if (cmd.encipher) {
    // VEK.CON moves on before a byte of output exists: whatever becomes of
    // this run, its block never starts another keystream.  A claim that
    // cannot put the next block in place fails with the update's status.
    conresult r = claimcon(cmd);
    if (r.fault == confault::lock || r.fault == confault::open) {
      fprintf(stderr, "VEKN: cannot open VEK.CON, error no. %d\n", r.err);
      return 9;
    }
    if (r.fault == confault::length || r.fault == confault::read) {
      fprintf(stderr, "VEKN: cannot read VEK.CON, error no. %d\n", r.err);
      return 10;
    }
    if (r.fault == confault::create) {
      fprintf(stderr, "VEKN: cannot open VEK.CON, error no. %d\n", r.err);
      fprintf(stderr, "return = %d\n", 14);
      return 14;
    }
    if (!r.ok()) {
      fprintf(stderr, "VEKN: cannot write VEK.CON, error no. %d\n", r.err);
      fprintf(stderr, "return = %d\n", 15);
      return 15;
    }
    memcpy(block, cmd.claim.block, conbytes);
    if (!writefull(files.out, block, conbytes)) {
      fprintf(stderr, "VEKN: write error no. %d\n", errno);
      return 11;
    }
  } else {
    int err = 0;
    if (!readheader(files.in, block, err)) {
      fprintf(stderr, "VEKN: read error no. %d\n", err);
      return 12;
    }
  }
  start(cmd, block);
  fprintf(stderr, cmd.encipher ? "\nEncipher\n" : "\nDecipher\n");
  return 0;
}

int term(const loopresult& lr) {
  if (lr.end == loopend::readerror) {
    droptemp();
    fprintf(stderr, "VEKN: read error no. %d\n", lr.err);
    return 13;
  }
  close(files.in);
  // An in-place result stays open for its flush when it takes the name.
  if (files.result.path.empty() && files.out >= 0) close(files.out);
  files.in = -1;
  if (!cmd.encipher) return 0;
  conresult r = finishcon(cmd);
  if (r.fault == confault::lock || r.fault == confault::create) {
    droptemp();
    fprintf(stderr, "VEKN: cannot open VEK.CON, error no. %d\n", r.err);
    return 14;
  }
  if (!r.ok()) {
    droptemp();
    fprintf(stderr, "VEKN: cannot write VEK.CON, error no. %d\n", r.err);
    return 15;
  }
  return 0;
}

bool argumentsfit(int argc, char** argv) {
  if (argc == 2 || argc == 4) return true;
  return argc == 5 && (argv[4][0] == 'D' || argv[4][0] == 'd');
}

}  // namespace

int main(int argc, char** argv) {
  if (!argumentsfit(argc, argv)) {
    writebanner(banner);
    return 1;
  }
  tempremoveonsignals();
  int status = init(argc, argv);
  if (status != 0) {
    droptemp();
    finish(cmd);
    return status;
  }
  // An in-place result is flushed before it replaces the file.
  loopresult lr = blockloop(cmd, files.in, files.out, !files.result.path.empty());
  if (lr.end == loopend::writeerror) {
    droptemp();
    finish(cmd);
    fprintf(stderr, "VEKN: write error no. %d\n", lr.err);
    return 2;
  }
  status = term(lr);
  if (status == 0 && !committemp()) {
    const int err = errno;
    droptemp();
    finish(cmd);
    fprintf(stderr, "VEKN: write error no. %d\n", err);
    return 2;
  }
  finish(cmd);
  fprintf(stderr, "return = %d\n", status);
  return status;
}
