#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "interactive/dialogue/dialogue.h"
#include "interactive/screen/screen.h"
#include "platform/textscreen.h"

namespace {

void writequoted(std::string_view before, const counted& name, std::string_view after) {
  writetext(before);
  writechar('"');
  writetext(name);
  writechar('"');
  writetext(after);
}

// One file-name prompt with its quit confirmation; false when the user
// chose to quit.
bool askname(std::string_view prompt, const counted& recall) {
  for (;;) {
    writetext("Default Drive = ");
    writetext(dlg.drive);
    writetext(prompt);
    editline(48, 25, static_cast<int>(namemax), recall, dlg.namebuf, helpkey);
    if (askquit()) return false;
    if (!quitflag) return true;
  }
}

// Creates the output, or the temporary that replaces it, for the input
// (which the conversion takes over when this succeeds).  VEK.CON, the key
// file, and a temporary name that is the input itself, are refused before
// anything is opened for writing.
conversionoutcome createoutput() {
  conversionjob& job = dlg.job;
  job = conversionjob{};
  job.limit = dlg.infile.size;
  job.outname = hostpath(dlg.outname);
  if (dlg.exists) job.tmpname = hostpath(dlg.tmpname);
  job.keyfile = dlg.keyfromfile;
  job.keydev = dlg.keyfile.dev;
  job.keyino = dlg.keyfile.ino;
  // As private as the input: its permission bits, less the umask.
  struct stat instat;
  if (fstat(dlg.infile.fd, &instat) == 0) job.perms = instat.st_mode & 0777;
  dlg.files = conversionfiles{};
  dlg.files.in = dlg.infile.fd;
  const conversionoutcome o = openoutput(job, dlg.files);
  if (!o.ok()) {
    dlg.files.in = -1;
    return o;
  }
  dlg.infile.fd = -1;
  return o;
}

// Why the output was not created, as one line.
void outputfailed(const conversionoutcome& o) {
  if (o.failed != conversionstep::refused) {
    writeline("Cannot open output file");
    return;
  }
  const counted& name = o.bytemp ? dlg.tmpname : dlg.outname;
  switch (o.refused) {
    case refusal::con: writequoted("File ", name, " is VEK.CON, choose another output file"); break;
    case refusal::keyfile: writequoted("File ", name, " is the key file, choose another output file"); break;
    default: writequoted("File ", name, " is the input file, choose another output file"); break;
  }
  lineend();
}

}  // namespace

void setdrive() {
  counted& name = dlg.namebuf;
  if (name.size() < 2 || name[1] != ':') {
    counted withdrive = dlg.drive;
    withdrive += name;
    assign(name, withdrive, namemax);
  }
  if (name.size() == 2) {
    assign(dlg.drive, name, drivemax);
    name.clear();
  }
}

void maketemp() {
  if (!dlg.exists) {
    assign(dlg.tmpname, dlg.outname, namemax);
    return;
  }
  counted padded = dlg.outname;
  padded.resize(namemax, ' ');
  // The file's own name starts after the drive and the last directory:
  // a point in "..\" or "D.X\" is no part of it, and the temporary must
  // stay in the file's directory.
  const std::string_view whole = padded;
  const size_t dirs = whole.find_last_of("/\\");
  size_t own = dirs == std::string_view::npos ? 0 : dirs + 1;
  if (own == 0 && padded[1] == ':') own = 2;
  // The first point or blank of it, counted from 1; a full name with
  // neither gets the mark in its last four places, as a longer first part
  // does, unless its own name starts later still: the mark then goes at
  // that start, and the name grows beyond the field.
  size_t p = whole.find_first_of(". ", own) + 1;
  if (p == 0 || p > 29) p = std::max<size_t>(29, own + 1);
  counted name = padded.substr(0, p - 1);
  name += ".$$$";
  name += padded.substr(p - 1);
  name.resize(own + 1 > 29 ? tmpnamemax : namemax);
  // The padding blanks are no part of the name.
  const size_t last = name.find_last_not_of(' ');
  name.resize(last == counted::npos ? 0 : last + 1);
  assign(dlg.tmpname, name, tmpnamemax);
}

void askinput() {
  for (;;) {
    lineend();
    assign(dlg.namebuf, dlg.inname, namemax);
    if (!askname("  Enter name of Input file: ", dlg.inname)) return;
    setdrive();
    assign(dlg.inname, dlg.namebuf, namemax);
    if (dlg.inname.empty()) continue;
    lineend();
    const ioresult opened = dosopen(dlg.infile, dlg.inname);
    if (!opened.ok()) {
      // As DOS says of a directory too; a file that is there but denied
      // (or fails) is another matter.
      const bool missing = opened.err == ENOENT || opened.err == ENOTDIR || opened.err == EISDIR;
      writequoted("File ", dlg.inname, missing ? " not found" : " cannot be read");
      lineend();
      continue;
    }
    if (dlg.infile.size == 0) {
      writequoted("File ", dlg.inname, " has zero length");
      lineend();
      dosclose(dlg.infile);
      continue;
    }
    return;
  }
}

void askoutput() {
  for (;;) {
    lineend();
    assign(dlg.namebuf, dlg.outname, namemax);
    // The recall text is the name the prompt offered, so F3 brings it back.
    if (!askname("  Enter name of Output file: ", dlg.outname)) return;
    setdrive();
    assign(dlg.outname, dlg.namebuf, namemax);
    if (dlg.outname.empty()) continue;
    lineend();
    dlg.exists = dosexists(dlg.outname);
    if (dlg.exists) {
      writequoted("File ", dlg.outname, " already exists, erase it after conversion? (Y/N): ");
      const bool yes = askyesno(helpkey);
      if (askquit()) return;
      if (!yes) continue;
    }
    maketemp();
    const conversionoutcome o = createoutput();
    if (!o.ok()) {
      outputfailed(o);
      continue;
    }
    return;
  }
}
