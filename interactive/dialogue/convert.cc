#include "interactive/dialogue/dialogue.h"
#include "conversion/sequence.h"
#include "platform/keyboard.h"
#include "platform/textscreen.h"

namespace {

void abortwith(std::string_view message) {
  writeline(message);
  dlg.aborted = true;
}

// The pause after an operation: any key, a function or cursor key taken
// whole, so nothing of it is left for the next prompt.  Ctrl-L repaints
// the screen (the terminal does that) and leaves the pause waiting.
void waitkey() {
  for (;;) {
    const uint8_t b = readkey();
    if (b == 0) readkey();
    if (b != key::ctrll) return;
  }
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
bool replaced(confault fault) {
  switch (fault) {
    case confault::none: return true;
    case confault::lock:
    case confault::create: writeline("Can not open file VEK.CON"); return false;
    case confault::close: return false;
    default: writeline("Unable to write file VEK.CON"); return false;
  }
}

void progressline() {
  writenumber8(dlg.total);
  writeline(" Bytes Processed");
}

// Each block's line, once the block is in the output.
void blockwritten(void*, size_t n) {
  dlg.total += static_cast<int64_t>(n);
  progressline();
}

// The lines of a claim that failed: VEK.CON unread, or read but not moved
// on, which the closing text says too.
void claimfailed(confault fault) {
  switch (fault) {
    case confault::open: abortwith("File VEK.CON not found"); return;
    case confault::length: abortwith("File VEK.CON not of proper length"); return;
    case confault::lock:
    case confault::read: abortwith("Can not read file VEK.CON"); return;
    default:
      replaced(fault);
      dlg.aborted = true;
      dlg.claimfailed = true;
      return;
  }
}

// The lines of the conversion's steps up to the closes.
void conversionlines(const conversionoutcome& o) {
  switch (o.failed) {
    case conversionstep::claim: claimfailed(o.con); break;
    case conversionstep::headwrite: abortwith("Unable to write 1st record of output file"); break;
    case conversionstep::headonly:
      writetext("File \"");
      writetext(dlg.inname);
      writetext("\" is too short for an enciphered file");
      lineend();
      dlg.aborted = true;
      break;
    case conversionstep::headread: abortwith("Unable to read 1st record of input file"); break;
    case conversionstep::readerror:
      abortwith("Unable to read input file");
      progressline();
      break;
    case conversionstep::blockwrite:
      // The block counts as processed, as its write was attempted.
      dlg.total += static_cast<int64_t>(o.failedbytes);
      abortwith("Unable to write output file");
      progressline();
      break;
    default: break;
  }
  if (o.outclosefailed) abortwith("Unable to close output file");
  if (o.inclosefailed) writeline("Unable to close input file");
}

}  // namespace

void convert() {
  dlg.total = 0;
  dlg.aborted = false;
  dlg.claimfailed = false;
  conversionjob& job = dlg.job;
  job.st = &cst;
  job.spare = dlg.buf;
  job.encipher = dlg.encipher;
  job.wholeblocks = true;
  // The output is flushed before it is closed, so that a failure to store
  // its data shows as a failed close.
  job.flushed = true;
  job.exactcon = true;
  job.wait = waitforcon;
  job.written = blockwritten;
  waitshown = false;
  const conversionoutcome o = runconversion(job, dlg.files);
  conversionlines(o);

  if (dlg.aborted) {
    // The existing output keeps its old content.  A new output keeps what
    // was written so far; its block was spent by the claim.
    if (dlg.claimfailed) writetext("File VEK.CON update Aborted");
    writetext("File conversion Aborted");
  } else {
    // The converted data has taken the output's name, or, should that
    // rename fail, stays under tmpname.
    if (o.failed == conversionstep::final && !replaced(o.con)) {
      dlg.aborted = true;
      writetext("File VEK.CON update Aborted");
    }
    writetext("File converted successfully");
  }
  closingpause();
}

void initcon() {
  dlg.aborted = false;
  waitshown = false;
  if (!replaced(initialisecon(confilename, waitforcon).fault)) dlg.aborted = true;
  writetext(dlg.aborted ? "File VEK.CON initialization Aborted" : "File VEK.CON initialized successfully");
  closingpause();
}
