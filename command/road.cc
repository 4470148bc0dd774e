#include "command/road.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fullio.h"
#include "platform/tempfile.h"
#include "platform/processguard.h"

namespace {

// The files of a run.  With standard streams in and out are 0 and 1.
struct runfiles {
  int in = -1;
  int out = -1;
  struct stat instat {};
  // When the output names the input file itself, the result goes to a
  // temporary file and replaces the file only when the conversion is
  // complete (and, when enciphering, VEK.CON has moved on).
  tempfile result;
};

commandstate cmd;
runfiles files;

// Writes the row of what and returns its status.  A command whose table
// lacks an outcome its road can reach is a fault of the program.
int report(const commanddef& def, outcome what, int err = 0, const char* name = "") {
  for (size_t i = 0; i < def.rows; i++) {
    const statusrow& row = def.table[i];
    if (row.what != what) continue;
    if (row.message == nullptr)
      writebanner(def.banner);
    else
      writemessage(row.message, err, name);
    return row.status;
  }
  abort();
}

// The statuses of a claim of VEK.CON that could not put the next block in
// place are those of the update, with its "return =" line.
int reportwithreturn(const commanddef& def, outcome what, int err) {
  int status = report(def, what, err);
  fprintf(stderr, "return = %d\n", status);
  return status;
}

bool sameid(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An output that is VEK.CON or the key file would destroy what the run
// depends on, before anything is read.
bool forbiddenoutput(const struct stat& st) {
  struct stat con;
  if (stat(confilename, &con) == 0 && sameid(st, con)) return true;
  return cmd.keyfile && st.st_dev == cmd.keydev && st.st_ino == cmd.keyino;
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
  fchmod(t.fd, files.instat.st_mode & 07777);
  return t.fd;
}

// Opens the output: emptied or created with the input's permission bits
// (the umask taking its share), or a temporary file when it is the input
// itself.  Only a regular file is converted in place; any other file named
// as both, and VEK.CON or the key file named as the output (in place too),
// are refused untouched (EBUSY).  The file is looked at by its name before it is
// opened, so a device or FIFO is not even opened for writing, and again
// once it is open, before it is emptied, in case the name changed between.
int openoutput(const char* outname) {
  struct stat st;
  if (stat(outname, &st) == 0) {
    if (forbiddenoutput(st) || (sameid(st, files.instat) && !S_ISREG(st.st_mode))) {
      errno = EBUSY;
      return -1;
    }
    if (sameid(st, files.instat)) return createtemp(outname);
  }
  int fd = open(outname, O_WRONLY | O_CREAT | O_CLOEXEC, files.instat.st_mode & 0777);
  if (fd < 0) return -1;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (sameid(st, files.instat) || forbiddenoutput(st))
    err = EBUSY;
  else if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
    err = errno;
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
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

// The standard streams of this system carry bytes untranslated already, so
// switching them to binary mode always succeeds.
bool binarymode(int) { return true; }

int openstandard(const commanddef& def) {
  if (!binarymode(STDIN_FILENO)) return report(def, outcome::binaryin, errno, strerror(errno));
  if (!binarymode(STDOUT_FILENO)) return report(def, outcome::binaryout, errno, strerror(errno));
  files.in = STDIN_FILENO;
  files.out = STDOUT_FILENO;
  // Large pipe buffers: the data passes in a few wake-ups per megabyte.
  enlargepipe(files.in);
  enlargepipe(files.out);
  return 0;
}

int opennamed(const commanddef& def, const request& rq) {
  files.in = open(rq.inname, O_RDONLY | O_CLOEXEC);
  if (files.in < 0) return report(def, outcome::inopen, errno, rq.inname);
  if (fstat(files.in, &files.instat) != 0) return report(def, outcome::inopen, errno, rq.inname);
  // A directory opens but is no input: nothing is created for it.
  if (S_ISDIR(files.instat.st_mode)) return report(def, outcome::inopen, EISDIR, rq.inname);
  files.out = openoutput(rq.outname);
  if (files.out < 0) return report(def, outcome::outopen, errno, rq.outname);
  return 0;
}

int init(const commanddef& def, const request& rq) {
  if (!allocate(cmd)) return report(def, outcome::memory);
  if (!preparekey(cmd, rq.key)) return report(def, outcome::keyread, errno);
  if (rq.mode == runmode::init) {
    conresult r = initcon(cmd);
    if (r.fault == confault::lock || r.fault == confault::create) return report(def, outcome::initopen, r.err);
    if (!r.ok()) return report(def, outcome::initwrite, r.err);
    return report(def, outcome::initdone);
  }
  cmd.encipher = rq.mode == runmode::encipher;
  int status = rq.inname == nullptr ? openstandard(def) : opennamed(def, rq);
  if (status != 0) return status;

  uint8_t block[conbytes];
  if (cmd.encipher) {
    // VEK.CON moves on before a byte of output exists: whatever becomes of
    // this run, its block never starts another keystream.  A claim that
    // cannot put the next block in place fails with the update's status.
    conresult r = claimcon(cmd);
    if (r.fault == confault::lock || r.fault == confault::open) return report(def, outcome::conopen, r.err);
    if (r.fault == confault::length || r.fault == confault::read) return report(def, outcome::conread, r.err);
    if (r.fault == confault::create) return reportwithreturn(def, outcome::updateopen, r.err);
    if (!r.ok()) return reportwithreturn(def, outcome::updatewrite, r.err);
    memcpy(block, cmd.claim.block, conbytes);
    if (!writefull(files.out, block, conbytes)) return report(def, outcome::headwrite, errno);
  } else {
    int err = 0;
    if (!readheader(files.in, block, err)) return report(def, outcome::headread, err);
  }
  start(cmd, block);
  fprintf(stderr, cmd.encipher ? "\nEncipher\n" : "\nDecipher\n");
  return 0;
}

int term(const commanddef& def, const loopresult& lr) {
  if (lr.end == loopend::readerror) {
    droptemp();
    return report(def, outcome::readerror, lr.err);
  }
  // The commands do not examine these closes.  An in-place result stays
  // open for its flush when it takes the name.
  close(files.in);
  if (files.result.path.empty() && files.out >= 0) close(files.out);
  files.in = -1;
  if (!cmd.encipher) return 0;
  conresult r = finishcon(cmd);
  if (r.fault == confault::lock || r.fault == confault::create) {
    droptemp();
    return report(def, outcome::updateopen, r.err);
  }
  if (!r.ok()) {
    droptemp();
    return report(def, outcome::updatewrite, r.err);
  }
  return 0;
}

bool only(int argc, char** argv, const char* word) { return argc == 2 && strcmp(argv[1], word) == 0; }

}  // namespace

void writemessage(const char* message, int err, const char* name) {
  std::string text;
  for (const char* p = message; *p != 0; p++) {
    if (p[0] == '%' && p[1] == 'd') {
      text += std::to_string(err);
      p++;
    } else if (p[0] == '%' && p[1] == 's') {
      text += name;
      p++;
    } else {
      text += *p;
    }
  }
  fputs(text.c_str(), stderr);
}

int runcommand(const commanddef& def, int argc, char** argv, const request* rq) {
  // Before anything is opened, so no file of the run takes a standard
  // stream's number.
  guardprocess();
  if (only(argc, argv, "--version")) {
    writename(def.banner);
    return 0;
  }
  if (rq == nullptr || only(argc, argv, "--help") || only(argc, argv, "-h")) return report(def, outcome::usage);

  tempremoveonsignals();
  int status = init(def, *rq);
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
    return report(def, outcome::blockwrite, lr.err);
  }
  status = term(def, lr);
  // An in-place result takes the file's name only once VEK.CON holds its
  // final block.
  if (status == 0 && !committemp()) {
    const int err = errno;
    droptemp();
    finish(cmd);
    return report(def, outcome::blockwrite, err);
  }
  finish(cmd);
  fprintf(stderr, "return = %d\n", status);
  return status;
}
