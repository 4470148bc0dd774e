#include "interactive/dialogue/dialogue.h"
#include "cipher/blockloop.h"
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

void closingpause() {
  writetext(", hit any key to continue ...");
  lineend();
  waitkey();
}

// Writes block to VEK.CON in place of its old contents; false on failure,
// with the message of the step that failed.
bool replacecon(const conblock& block) {
  uint8_t bytes[conbytes];
  putblock(block, bytes);
  const conresult r = conreplace(bytes);
  switch (r.fault) {
    case confault::none: return true;
    case confault::create: writeline("Can not open file VEK.CON"); return false;
    case confault::close: return false;
    default: writeline("Unable to write file VEK.CON"); return false;
  }
}

// Called when the keystream of this encipherment is about to reach the
// output for the first time.  From then on its block must never start
// another keystream, even if the run ends here (Ctrl-Break ends VekU at
// any screen write, a partial output stays behind).  So VEK.CON moves on
// at once, to the block that follows as far as the keystream state tells
// now; the end of the conversion writes the final one, which differs only
// when generator 2 has passed through 0 since.  A failure here shows at
// that final write.
void spendblock() {
  cipherstate copy = cst;
  const conblock next = makecon(copy, copy.rc);
  wipe(&copy, sizeof copy);
  uint8_t bytes[conbytes];
  putblock(next, bytes);
  conreplace(bytes);
}

}  // namespace

void putheader() {
  // The lock is held until VEK.CON has been moved on (or the conversion
  // has failed), so encipherments in one directory never share a block.
  if (!conlock(dlg.conlk).ok()) {
    fail("Can not read file VEK.CON");
    return;
  }
  uint8_t head[conbytes];
  bool closefailed = false;
  switch (conread(head, true).fault) {
    case confault::none: break;
    case confault::open: fail("File VEK.CON not found"); return;
    case confault::length: fail("File VEK.CON not of proper length"); return;
    case confault::close: closefailed = true; break;
    default: fail("Can not read file VEK.CON"); return;
  }
  dlg.block = getblock(head);
  if (!doswrite(dlg.outfile, head, conbytes)) fail("Unable to write 1st record of output file");
  if (closefailed) dlg.aborted = true;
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
  // Entered with aborted clear after a good encipherment, or set after one
  // that failed once its keystream had reached the output.
  const bool ok = replacecon(makecon(cst, cst.rc));
  if (!ok) {
    dlg.aborted = true;
    writetext("File VEK.CON update Aborted");
  }
}

namespace {

void progressline() {
  writenumber8(dlg.total);
  writeline(" Bytes Processed");
}

struct loopnotes {
  bool spent = false;  // keystream of this block has gone into the output
};

void firstconverted(void* ctx) {
  if (dlg.encipher) spendblock();
  static_cast<loopnotes*>(ctx)->spent = true;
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
  loopnotes notes;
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
      job.ctx = &notes;
      job.first = firstconverted;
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
    if (dlg.exists) dosdelete(dlg.tmpname);
    // A failed encipherment may have left enciphered data behind (the
    // output written so far stays when it is a new file).  Its block must
    // not start another keystream, so VEK.CON moves on all the same.
    if (dlg.encipher && notes.spent) updatecon();
    writetext("File conversion Aborted");
  } else {
    // One rename puts the new file in place of the old in a single step;
    // should it fail, the old output is intact and the new one is under
    // tmpname.
    if (dlg.exists) dosrename(dlg.tmpname, dlg.outname);
    if (dlg.encipher) updatecon();
    writetext("File converted successfully");
  }
  conunlock(dlg.conlk);
  closingpause();
}

void initcon() {
  dlg.aborted = false;
  if (!conlock(dlg.conlk).ok()) {
    fail("Can not open file VEK.CON");
  } else {
    if (!replacecon(makecon(cst, cst.rs))) dlg.aborted = true;
    conunlock(dlg.conlk);
  }
  writetext(dlg.aborted ? "File VEK.CON initialization Aborted" : "File VEK.CON initialized successfully");
  closingpause();
}
