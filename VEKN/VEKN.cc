// VEKN: enciphers or deciphers one named file into another.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  // When the output names the input file itself, the result goes to tmp
  // and replaces target only when the conversion is complete.
  std::string tmp;
  std::string target;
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
  files.target = realpath(outname, real) != nullptr ? real : outname;
  // A name that happens to exist already is never touched; another is tried.
  int fd = -1;
  for (int k = 0; k < 100 && fd < 0; k++) {
    files.tmp = files.target + "." + std::to_string(getpid()) + (k ? "." + std::to_string(k) : "") + ".tmp";
    fd = open(files.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    files.tmp.clear();
    return -1;
  }
  struct stat sb;
  if (fstat(files.in, &sb) == 0) fchmod(fd, sb.st_mode & 07777);
  return fd;
}

int openoutput(const char* outname) {
  if (samefile(files.in, outname)) return createtemp(outname);
  return open(outname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Puts a complete in-place result under the file's name; false with errno.
bool committemp() {
  if (files.tmp.empty()) return true;
  bool ok = fsync(files.out) == 0;
  ok = close(files.out) == 0 && ok;
  files.out = -1;
  if (ok) ok = rename(files.tmp.c_str(), files.target.c_str()) == 0;
  if (ok) files.tmp.clear();
  return ok;
}

// On a failure the original file stays as it was; its temporary goes.
void droptemp() {
  if (files.tmp.empty()) return;
  int saved = errno;
  unlink(files.tmp.c_str());
  files.tmp.clear();
  errno = saved;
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
    conresult r = readcon(cmd, block);
    if (r.fault == confault::lock || r.fault == confault::open) {
      fprintf(stderr, "VEKN: cannot open VEK.CON, error no. %d\n", r.err);
      return 9;
    }
    if (!r.ok()) {
      fprintf(stderr, "VEKN: cannot read VEK.CON, error no. %d\n", r.err);
      return 10;
    }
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
  if (files.out >= 0) close(files.out);
  files.in = files.out = -1;
  if (!cmd.encipher) return 0;
  conresult r = updatecon(cmd);
  if (r.fault == confault::create) {
    fprintf(stderr, "VEKN: cannot open VEK.CON, error no. %d\n", r.err);
    return 14;
  }
  if (!r.ok()) {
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
  int status = init(argc, argv);
  if (status != 0) {
    droptemp();
    finish(cmd);
    return status;
  }
  // An in-place result is flushed before it replaces the file.
  loopresult lr = blockloop(cmd, files.in, files.out, !files.tmp.empty());
  if (lr.end == loopend::done && !committemp()) lr = {loopend::writeerror, errno};
  if (lr.end == loopend::writeerror) {
    droptemp();
    finish(cmd);
    fprintf(stderr, "VEKN: write error no. %d\n", lr.err);
    return 2;
  }
  status = term(lr);
  finish(cmd);
  fprintf(stderr, "return = %d\n", status);
  return status;
}
