#include "interactive/dialogue/dialogue.h"
#include "conversion/blockloop.h"
#include "platform/keyboard.h"
#include "platform/textscreen.h"

namespace {

void fail(std::string_view message) {
  writeline(message);
  dlg.aborted = true;
}

// The pause after an operation: any key, a function or cursor key taken
// whole, so nothing of it is left for the next prompt.
void waitkey() {
  if (readkey() == 0) readkey();
}

// Keys that came while the operation ran were typed without seeing its
// result; they are dropped, so the pause and the next pass take only keys
// pressed after it shows.
void closingpause() {
  writetext(", hit any key to continue ...");
  lineend();
  discardkeys();
  waitkey();
}

// How long a wait for another program's hold on VEK.CON may last before
// the dialogue says why nothing moves.
constexpr long waitnoticems = 300;
bool waitshown = false;

// Called again and again while another program holds VEK.CON's lock: the
// screen says so once, and a Ctrl-C is noticed as at any screen write.
void waitforcon(long waitedms) {
  if (waitedms >= waitnoticems && !waitshown) {
    writeline("VEK.CON is in use by another program; waiting for it (Ctrl-C ends VekU) ...");
    waitshown = true;
  }
  screenidle();
}

// The message of a failed replacement of VEK.CON; false on failure.
bool replaced(const conresult& r) {
  switch (r.fault) {
    case confault::none: return true;
    case confault::lock:
    case confault::create: writeline("Can not open file VEK.CON"); return false;
    case confault::close: return false;
    default: writeline("Unable to write file VEK.CON"); return false;
  }
}

// The converted output takes the old output's name in one rename.  Should
// that fail, the result stays under tmpname, which from then on is the
// user's file like any other, never removed on the way out.
void putinplace() {
  if (!tempcommit(dlg.replacing)) {
    tempforget(dlg.replacing.slot);
    dlg.replacing.path.clear();
  }
}

}  // namespace

void putheader() {
  // The block moves on in VEK.CON before the head of the output is
  // written: whatever becomes of this conversion (a failure, Ctrl-Break, a
  // kill), its block never starts another keystream.
  waitshown = false;
  const conresult r = conclaim(dlg.claim, cst, true, confilename, waitforcon);
  switch (r.fault) {
    case confault::none: break;
    case confault::open: fail("File VEK.CON not found"); return;
    case confault::length: fail("File VEK.CON not of proper length"); return;
    case confault::lock:
    case confault::read: fail("Can not read file VEK.CON"); return;
    default:
      replaced(r);
      dlg.aborted = true;
      dlg.claimfailed = true;
      return;
  }
  dlg.block = getblock(dlg.claim.block);
  if (!doswrite(dlg.outfile, dlg.claim.block, conbytes)) fail("Unable to write 1st record of output file");
}

void getheader() {
  dlg.remaining -= static_cast<int64_t>(conbytes);
  if (dlg.remaining == 0) {
    writetext("File \"");
    writetext(dlg.inname);
    writetext("\" is too short for an enciphered file");
    lineend();
    dlg.aborted = true;
    return;
  }
  // An input shorter than a block ends here: the read comes up short.
  uint8_t head[conbytes];
  if (!dosread(dlg.infile, head, conbytes)) {
    fail("Unable to read 1st record of input file");
    return;
  }
  dlg.block = getblock(head);
}

void updatecon() {
  // Entered with aborted clear after a good encipherment.  The claim has
  // already moved VEK.CON on; only a block that changed during the
  // keystream is put in place of the claimed one.
  uint8_t final[conbytes];
  putblock(makecon(cst, cst.rc), final);
  waitshown = false;
  if (!replaced(confinish(dlg.claim, final, confilename, waitforcon))) {
    dlg.aborted = true;
    writetext("File VEK.CON update Aborted");
  }
}

namespace {

void progressline() {
  writenumber8(dlg.total);
  writeline(" Bytes Processed");
}

// Each block's line, once the block is in the output.
void blockwritten(void*, size_t n) {
  dlg.blocklen = static_cast<int64_t>(n);
  dlg.total += dlg.blocklen;
  dlg.remaining -= dlg.blocklen;
  progressline();
}

}  // namespace

void convert() {
  dlg.total = 0;
  dlg.aborted = false;
  dlg.claimfailed = false;
  if (dlg.encipher)
    putheader();
  else
    getheader();

  if (!dlg.aborted) {
    initpool(cst, dlg.block);
    if (dlg.remaining > 0) {
      blockjob job;
      job.st = &cst;
      job.in = dlg.infile.fd;
      job.out = dlg.outfile.fd;
      job.limit = dlg.remaining;
      job.wholeblocks = true;
      job.spare = dlg.buf;
      job.flushed = true;  // by dosclose
      job.written = blockwritten;
      const loopresult r = blockloop(job);
      if (r.end != loopend::done) {
        doserror = r.err;
        if (r.end == loopend::readerror) {
          fail("Unable to read input file");
        } else {
          // The block counts as processed, as its write was attempted.
          dlg.blocklen = static_cast<int64_t>(r.failedbytes);
          dlg.total += dlg.blocklen;
          fail("Unable to write output file");
        }
        progressline();
      }
    }
  }

  if (!dosclose(dlg.outfile)) fail("Unable to close output file");
  if (!dosclose(dlg.infile)) writeline("Unable to close input file");

  if (dlg.aborted) {
    // The existing output keeps its old content.  A new output keeps what
    // was written so far; its block was spent by the claim.
    if (dlg.exists) tempdrop(dlg.replacing);
    if (dlg.claimfailed) writetext("File VEK.CON update Aborted");
    writetext("File conversion Aborted");
  } else {
    // One rename puts the new file in place of the old in a single step;
    // should it fail, the old output is intact and the new one is under
    // tmpname.
    if (dlg.exists) putinplace();
    if (dlg.encipher) updatecon();
    writetext("File converted successfully");
  }
  closingpause();
}

void initcon() {
  dlg.aborted = false;
  // A new chain starts at a block that nothing else can give: not the
  // key, not the last initialisation, not another directory's.
  uint8_t first[conbytes];
  waitshown = false;
  conresult r = conrandom(first);
  if (r.ok()) r = coninit(first, confilename, waitforcon);
  if (!replaced(r)) dlg.aborted = true;
  writetext(dlg.aborted ? "File VEK.CON initialization Aborted" : "File VEK.CON initialized successfully");
  closingpause();
}
