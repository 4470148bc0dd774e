#include "command/runcommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "command/progress.h"
#include "conversion/sequence.h"
#include "platform/fullio.h"
#include "platform/processguard.h"
#include "platform/tempfile.h"

namespace {

commandstate cmd;
conversionjob job;
conversionfiles files;
progress shown;

// Writes the row of what and returns its status.  A command whose table
// lacks an outcome its run can reach is a fault of the program.
int writestatus(const commanddef& def, outcome what, int err = 0, const char* name = "") {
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
int writestatuswithreturn(const commanddef& def, outcome what, int err) {
  int status = writestatus(def, what, err);
  fprintf(stderr, "return = %d\n", status);
  return status;
}

// The standard streams of this system carry bytes untranslated already, so
// switching them to binary mode always succeeds.
bool binarymode(int) { return true; }

int openstandard(const commanddef& def) {
  if (!binarymode(STDIN_FILENO)) return writestatus(def, outcome::binaryin, errno, strerror(errno));
  if (!binarymode(STDOUT_FILENO)) return writestatus(def, outcome::binaryout, errno, strerror(errno));
  // A directory opens but is no input, as for VEKN: refused before a
  // block is claimed or a byte written, with the read error of the mode.
  struct stat st;
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISDIR(st.st_mode))
    return cmd.encipher ? writestatuswithreturn(def, outcome::readerror, EISDIR)
                        : writestatus(def, outcome::headread, EISDIR);
  files.in = STDIN_FILENO;
  // An output that would destroy the input, VEK.CON or the key file fails
  // as its first write would, before anything is written or claimed.
  const conversionoutcome o = adoptoutput(job, files, STDOUT_FILENO);
  if (!o.ok()) return writestatus(def, cmd.encipher ? outcome::headrefused : outcome::blockrefused, o.err);
  // Large pipe buffers: the data passes in a few wake-ups per megabyte.
  enlargepipe(files.in);
  enlargepipe(STDOUT_FILENO);
  return 0;
}

// Opens the input and the output.  A new output gets the input's
// permission bits (the umask taking its share); an output that is the input
// itself converts in place (see conversion/sequence.h), and VEK.CON or the
// key file as the output is refused untouched (EBUSY).
int opennamed(const commanddef& def, const request& rq) {
  files.in = open(rq.inname, O_RDONLY | O_CLOEXEC);
  if (files.in < 0) return writestatus(def, outcome::inopen, errno, rq.inname);
  struct stat instat;
  if (fstat(files.in, &instat) != 0) return writestatus(def, outcome::inopen, errno, rq.inname);
  // A directory opens but is no input: nothing is created for it.
  if (S_ISDIR(instat.st_mode)) return writestatus(def, outcome::inopen, EISDIR, rq.inname);
  job.outname = rq.outname;
  job.inplace = strcmp(rq.inname, rq.outname) == 0;
  job.perms = instat.st_mode & 0777;
  const conversionoutcome o = openoutput(job, files);
  if (!o.ok()) return writestatus(def, outcome::outopen, o.err, rq.outname);
  return 0;
}

// How long a wait for another program's hold on VEK.CON lasts before the
// command says why nothing moves.
constexpr long waitnoticems = 1000;
bool waitshown = false;

// Called while another program holds VEK.CON's lock: said once a run.
void waitforcon(long waitedms) {
  if (waitedms < waitnoticems || waitshown) return;
  fputs("waiting for VEK.CON, in use by another program\n", stderr);
  waitshown = true;
}

void announce(void*) {
  fprintf(stderr, cmd.encipher ? "\nEncipher\n" : "\nDecipher\n");
  // The progress line's clock starts with the data, after any wait for
  // VEK.CON.
  progressrestart(shown);
}

int init(const commanddef& def, const request& rq) {
  if (!allocate(cmd)) return writestatus(def, outcome::memory);
  // A key typed on a terminal for an encipherment is asked twice: a typing
  // error would make a file that nobody can decipher.
  const keyoutcome k = preparekey(cmd, rq.key, rq.mode == runmode::encipher);
  if (k.what == keyresult::mismatch) return writestatus(def, outcome::keymismatch);
  if (k.what == keyresult::untyped) return writestatus(def, outcome::keyuntyped);
  if (!k.ok()) return writestatus(def, outcome::keyread, k.err);
  if (rq.mode == runmode::init) {
    conresult r = initialisecon(confilename, waitforcon);
    if (r.fault == confault::lock || r.fault == confault::create) return writestatus(def, outcome::initopen, r.err);
    if (!r.ok()) return writestatus(def, outcome::initwrite, r.err);
    return writestatus(def, outcome::initdone);
  }
  cmd.encipher = rq.mode == runmode::encipher;
  job.st = cmd.st;
  job.spare = cmd.buf;
  job.encipher = cmd.encipher;
  job.keyfile = cmd.keyfile;
  job.keydev = cmd.keydev;
  job.keyino = cmd.keyino;
  job.started = announce;
  job.wait = waitforcon;
  const int status = rq.inname == nullptr ? openstandard(def) : opennamed(def, rq);
  if (status != 0) return status;
  // The progress line, on an error stream that is a terminal only.
  progressbegin(shown, STDERR_FILENO, files.out, progresstotal(files.in, cmd.encipher));
  if (shown.fd >= 0) {
    job.ctx = &shown;
    job.written = progresswritten;
  }
  return 0;
}

// The status of a conversion.  A claim that cannot put the next block in
// place fails with the update's status; the closes of the input are not
// examined.
int conversionstatus(const commanddef& def, const conversionoutcome& o) {
  switch (o.failed) {
    case conversionstep::none: break;
    case conversionstep::claim:
      if (o.con == confault::lock || o.con == confault::open) return writestatus(def, outcome::conopen, o.err);
      if (o.con == confault::length || o.con == confault::read) return writestatus(def, outcome::conread, o.err);
      if (o.con == confault::create) return writestatuswithreturn(def, outcome::updateopen, o.err);
      return writestatuswithreturn(def, outcome::updatewrite, o.err);
    case conversionstep::headwrite: return writestatus(def, outcome::headwrite, o.err);
    case conversionstep::headonly:
    case conversionstep::headread: return writestatus(def, outcome::headread, o.err);
    case conversionstep::readerror: return writestatuswithreturn(def, outcome::readerror, o.err);
    case conversionstep::final:
      if (o.con == confault::lock || o.con == confault::create)
        return writestatuswithreturn(def, outcome::updateopen, o.err);
      return writestatuswithreturn(def, outcome::updatewrite, o.err);
    case conversionstep::refused:
    case conversionstep::outopen:
    case conversionstep::blockwrite:
    case conversionstep::outclose:
    case conversionstep::place: return writestatus(def, outcome::blockwrite, o.err);
  }
  fprintf(stderr, "return = 0\n");
  return 0;
}

bool only(int argc, char** argv, const char* word) { return argc == 2 && strcmp(argv[1], word) == 0; }

}  // namespace

// Without allocating: the message of a run that ran out of memory goes
// through here too.
void writemessage(const char* message, int err, const char* name) {
  char text[512];
  size_t n = 0;
  auto put = [&](const char* p, size_t len) {
    for (size_t i = 0; i < len; i++) {
      if (n == sizeof text) {
        fwrite(text, 1, n, stderr);
        n = 0;
      }
      text[n++] = p[i];
    }
  };
  for (const char* p = message; *p != 0; p++) {
    if (p[0] == '%' && p[1] == 'd') {
      char number[16];
      const int len = snprintf(number, sizeof number, "%d", err);
      put(number, static_cast<size_t>(len));
      p++;
    } else if (p[0] == '%' && p[1] == 's') {
      put(name, strlen(name));
      p++;
    } else {
      put(p, 1);
    }
  }
  fwrite(text, 1, n, stderr);
}

int runcommand(const commanddef& def, int argc, char** argv, const request* rq) {
  // Before anything is opened, so no file of the run takes a standard
  // stream's number.
  guardprocess();
  if (only(argc, argv, "--version")) {
    writename(def.banner);
    return 0;
  }
  if (rq == nullptr || only(argc, argv, "--help") || only(argc, argv, "-h")) return writestatus(def, outcome::usage);

  tempremoveonsignals();
  int status = 0;
  try {
    status = init(def, *rq);
    // The files are open: the conversion and its status.
    if (status == 0) {
      const conversionoutcome o = runconversion(job, files);
      progressend(shown);
      status = conversionstatus(def, o);
    }
  } catch (const std::bad_alloc&) {
    // Whichever step ran out of memory (a name, a path, a message): the
    // run ends with the memory status, and the temporaries of the step
    // go with it.  A block of VEK.CON it claimed is spent, never reused.
    // The message takes the progress line's place, as any closing one.
    tempremoveall();
    progressend(shown);
    status = writestatus(def, outcome::memory);
  }
  dropoutput(files);
  finish(cmd);
  return status;
}
