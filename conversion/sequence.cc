#include "conversion/sequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cipher/layout.h"
#include "platform/fullio.h"
#include "platform/links.h"
#include "platform/tempfile.h"

namespace {

bool sameid(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An output that is VEK.CON or the key file would destroy what the run
// depends on.
refusal forbidden(const conversionjob& job, const struct stat& st) {
  struct stat con;
  if (stat(job.conpath.c_str(), &con) == 0 && sameid(st, con)) return refusal::con;
  if (job.keyfile && st.st_dev == job.keydev && st.st_ino == job.keyino) return refusal::keyfile;
  return refusal::none;
}

// The same, for a file that may not be the input either.
refusal forbiddenorinput(const conversionjob& job, const struct stat& st, const struct stat& instat) {
  return sameid(st, instat) ? refusal::input : forbidden(job, st);
}

conversionoutcome failure(conversionstep step, int err) {
  conversionoutcome o;
  o.failed = step;
  o.err = err;
  return o;
}

conversionoutcome refusedas(refusal what, bool bytemp) {
  conversionoutcome o = failure(conversionstep::refused, EBUSY);
  o.refused = what;
  o.bytemp = bytemp;
  return o;
}

// The next block of VEK.CON's chain from the source words s, as stored.
void conbytesfrom(cipherstate& st, const uint16_t s[ngen], uint8_t out[conbytes]) { putblock(makecon(st, s), out); }

// Creates the temporary file of an in-place result beside the file the
// output name leads to, with the input's permissions.  The links are
// followed once, by the kernel's rule for shared directories, to a
// directory held open and a name in it; that name must be the input itself
// now and again right before the rename, which is made in that directory.
// A link converted through so stays a link, and a name traded for another
// file meanwhile is not replaced.
ioresult createbeside(conversionfiles& f, const std::string& outname, const struct stat& instat) {
  tempfile& t = f.result;
  std::string real;
  const ioresult followed = followlinks(outname, real);
  if (!followed.ok()) return followed;
  const int dir = open(dirof(real).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return lastfailure();
  t.dir = dir;
  t.ownsdir = true;
  t.target = baseof(real);
  t.hidden = true;
  t.keepid = true;
  t.dev = instat.st_dev;
  t.ino = instat.st_ino;
  struct stat st;
  ioresult r;
  if (fstatat(dir, t.target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    r = lastfailure();
  else if (!sameid(st, instat))
    r = ioresult{EBUSY, 0};
  if (!r.ok()) {
    tempdrop(t);
    return r;
  }
  // A name that happens to exist already is never touched; another is tried.
  for (int k = 0; k < 100; k++) {
    t.path = tempname(t.target, k);
    r = tempcreate(t, true, 0600);
    if (r.err != EEXIST) break;
  }
  if (!r.ok()) {
    t.path.clear();
    tempdrop(t);
    return r;
  }
  t.mode = instat.st_mode & 07777;
  return r;
}

// Creates the temporary the user knows by name (emptied when it exists).
ioresult createnamed(conversionfiles& f, const conversionjob& job) {
  tempfile& t = f.result;
  t.path = job.tmpname;
  t.target = job.outname;
  const ioresult r = tempcreate(t, false, job.perms);
  if (!r.ok()) {
    t.path.clear();
    return r;
  }
  // One left from an earlier run keeps its mode: no more than perms, lest
  // the result be less private than asked.
  struct stat st;
  if (fstat(t.fd, &st) == 0 && (st.st_mode & 07777 & ~job.perms) != 0 && fchmod(t.fd, st.st_mode & job.perms) != 0) {
    const ioresult failed = lastfailure();
    tempdrop(t);
    return failed;
  }
  return r;
}

// Removes the empty file fd, which this run created as its output and
// does not use, under the name it has at the end of the links it was
// created through, as long as that name still holds it.  A VEK.CON that
// did not exist, named as the output, is so refused without being left
// behind empty, which would stop every later encipherment.
void dropcreated(int fd) {
  char real[PATH_MAX];
  const ssize_t n = readlink(fdpath(fd).s, real, sizeof real - 1);
  struct stat held, named;
  if (n <= 0 || fstat(fd, &held) != 0 || held.st_size != 0) return;
  real[n] = 0;
  if (lstat(real, &named) == 0 && S_ISREG(named.st_mode) && sameid(named, held)) unlink(real);
}

// Opens the output to be written under its own name, looked at again once
// open: only then is it emptied.  existed: the name led to a file before,
// which is never removed.
conversionoutcome opendirect(const conversionjob& job, conversionfiles& f, const struct stat& instat, bool existed) {
  const int fd = open(job.outname.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, job.perms);
  if (fd < 0) return failure(conversionstep::outopen, errno);
  struct stat st;
  conversionoutcome o;
  refusal what = refusal::none;
  if (fstat(fd, &st) != 0)
    o = failure(conversionstep::outopen, errno);
  else if ((what = forbiddenorinput(job, st, instat)) != refusal::none)
    o = refusedas(what, false);
  else if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
    o = failure(conversionstep::outopen, errno);
  if (!o.ok()) {
    if (!existed) dropcreated(fd);
    close(fd);
    return o;
  }
  f.out = fd;
  return o;
}

// Whether the temporary just created is still none of the files the run
// depends on, as its name said before it was opened: what it would
// destroy, or none.
refusal tempforbidden(const conversionjob& job, const conversionfiles& f, const struct stat& instat) {
  struct stat st;
  if (fstat(f.result.fd, &st) != 0) return refusal::none;
  return forbiddenorinput(job, st, instat);
}

// Flushes the output when asked, then closes it.
ioresult closeoutput(int fd, bool flush) {
  if (fd < 0) return {};
  ioresult r;
  // Data the kernel has not stored yet can still fail to reach the disk
  // (a full disk with delayed allocation); that must count against the
  // output before it replaces a file.  Pipes and terminals have nothing
  // to flush.
  if (flush && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) r = lastfailure();
  if (close(fd) != 0 && r.ok()) r = lastfailure();
  return r;
}

struct loopcount {
  const conversionjob* job;
  conversionoutcome* o;
};

void countwritten(void* ctx, size_t n) {
  loopcount& c = *static_cast<loopcount*>(ctx);
  c.o->bytes += static_cast<int64_t>(n);
  if (c.job->written != nullptr) c.job->written(c.job->ctx, n);
}

// Claims VEK.CON and writes the first record, or reads it; the block the
// keystream starts from goes to head.
conversionoutcome firstrecord(const conversionjob& job, conversionfiles& f, uint8_t head[conbytes]) {
  conversionoutcome o;
  if (job.encipher) {
    const conresult r = conclaim(f.claim, *job.st, job.exactcon, job.conpath, job.wait);
    if (!r.ok()) {
      o = failure(conversionstep::claim, r.err);
      o.con = r.fault;
      return o;
    }
    memcpy(head, f.claim.block, conbytes);
    const ioresult w = writefull(f.out >= 0 ? f.out : f.result.fd, head, conbytes);
    if (!w.ok()) return failure(conversionstep::headwrite, w.err);
    return o;
  }
  if (job.limit == static_cast<int64_t>(conbytes)) return failure(conversionstep::headonly, 0);
  const ioresult got = readfull(f.in, head, conbytes);
  if (got.bytes != conbytes) return failure(conversionstep::headread, got.err);
  return o;
}

void loop(const conversionjob& job, conversionfiles& f, conversionoutcome& o) {
  const int64_t data = job.limit < 0 ? -1 : job.encipher ? job.limit : job.limit - static_cast<int64_t>(conbytes);
  if (data == 0) return;
  loopcount count{&job, &o};
  blockjob b;
  b.st = job.st;
  b.in = f.in;
  b.out = f.out >= 0 ? f.out : f.result.fd;
  b.limit = data;
  b.wholeblocks = job.wholeblocks;
  b.spare = job.spare;
  b.flushed = job.flushed || !f.result.path.empty();
  b.ctx = &count;
  b.written = countwritten;
  const loopresult r = blockloop(b);
  if (r.end == loopend::readerror) o = failure(conversionstep::readerror, r.err);
  if (r.end == loopend::writeerror) {
    const int64_t bytes = o.bytes;
    o = failure(conversionstep::blockwrite, r.err);
    o.failedbytes = r.failedbytes;
    o.bytes = bytes;
  }
}

void closefiles(const conversionjob& job, conversionfiles& f, conversionoutcome& o) {
  const bool temp = !f.result.path.empty();
  const ioresult closed = closeoutput(temp ? f.result.fd : f.out, job.flushed || temp);
  if (!closed.ok()) {
    o.outclosefailed = true;
    if (o.ok()) {
      o.failed = conversionstep::outclose;
      o.err = closed.err;
    }
  }
  f.out = -1;
  f.result.fd = -1;
  if (f.in >= 0 && close(f.in) != 0) o.inclosefailed = true;
  f.in = -1;
}

void finalblock(const conversionjob& job, conversionfiles& f, conversionoutcome& o) {
  uint8_t final[conbytes];
  conbytesfrom(*job.st, job.st->rc, final);
  const conresult r = confinish(f.claim, final, job.conpath, job.wait);
  if (r.ok()) return;
  o.failed = conversionstep::final;
  o.err = r.err;
  o.con = r.fault;
}

// A complete result takes its name; anything else goes, but for a result
// under a name the user knows that cannot be renamed, which from then on
// is the user's file like any other, never removed on the way out.
void putinplace(const conversionjob& job, conversionfiles& f, conversionoutcome& o) {
  if (f.result.path.empty()) return;
  const bool named = !job.tmpname.empty();
  if (!(o.ok() || (named && o.failed == conversionstep::final))) {
    tempdrop(f.result);
    return;
  }
  const ioresult r = tempcommit(f.result);
  if (r.ok()) return;
  const int err = r.err;
  if (named) {
    tempforget(f.result.slot);
    f.result.path.clear();
  } else {
    tempdrop(f.result);
  }
  if (o.ok()) {
    o.failed = conversionstep::place;
    o.err = err;
  }
}

}  // namespace

conversionoutcome openoutput(const conversionjob& job, conversionfiles& f) {
  struct stat instat;
  if (fstat(f.in, &instat) != 0) return failure(conversionstep::outopen, errno);
  struct stat st;
  const bool exists = stat(job.outname.c_str(), &st) == 0;
  const bool isinput = exists && sameid(st, instat);
  if (exists) {
    const refusal what = forbidden(job, st);
    if (what != refusal::none) return refusedas(what, false);
    if (isinput && !S_ISREG(st.st_mode)) return refusedas(refusal::input, false);
  }
  // The name no longer leads to the input it named.
  if (job.inplace && !isinput) return refusedas(refusal::input, false);
  if (!job.tmpname.empty()) {
    // Creating the temporary empties whatever has its name.
    if (stat(job.tmpname.c_str(), &st) == 0) {
      const refusal what = forbiddenorinput(job, st, instat);
      if (what != refusal::none) return refusedas(what, true);
    }
    const ioresult r = createnamed(f, job);
    if (!r.ok()) return failure(conversionstep::outopen, r.err);
  } else if (isinput) {
    const ioresult r = createbeside(f, job.outname, instat);
    if (!r.ok()) return failure(conversionstep::outopen, r.err);
  } else {
    return opendirect(job, f, instat, exists);
  }
  const refusal what = tempforbidden(job, f, instat);
  if (what != refusal::none) {
    tempdrop(f.result);
    return refusedas(what, !job.tmpname.empty());
  }
  return {};
}

conversionoutcome adoptoutput(const conversionjob& job, conversionfiles& f, int fd) {
  struct stat st, instat;
  if (fstat(fd, &st) == 0) {
    // Only a regular file is lost by writing it while it is read; a
    // terminal or /dev/null may well be both.
    const bool input = S_ISREG(st.st_mode) && fstat(f.in, &instat) == 0 && sameid(st, instat);
    const refusal what = input ? refusal::input : forbidden(job, st);
    if (what != refusal::none) return refusedas(what, false);
  }
  f.out = fd;
  return {};
}

conversionoutcome runconversion(const conversionjob& job, conversionfiles& f) {
  uint8_t head[conbytes];
  conversionoutcome o = firstrecord(job, f, head);
  if (o.ok()) {
    initpool(*job.st, getblock(head));
    if (job.started != nullptr) job.started(job.ctx);
    loop(job, f, o);
  }
  closefiles(job, f, o);
  if (o.ok() && job.encipher) finalblock(job, f, o);
  putinplace(job, f, o);
  return o;
}

void dropoutput(conversionfiles& f) {
  if (f.out >= 0) close(f.out);
  if (f.in >= 0) close(f.in);
  f.out = -1;
  f.in = -1;
  tempdrop(f.result);
}

conresult initialisecon(const std::string& conpath, conwait wait) {
  uint8_t first[conbytes];
  const conresult r = conrandom(first);
  if (!r.ok()) return r;
  return coninit(first, conpath, wait);
}
