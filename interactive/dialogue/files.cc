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
// (which the conversion takes over when this succeeds).  VEK.CON, and a
// temporary name that is the input itself, are refused before anything is
// opened for writing.
bool createoutput() {
  conversionjob& job = dlg.job;
  job = conversionjob{};
  job.limit = dlg.infile.size;
  job.outname = hostpath(dlg.outname);
  if (dlg.exists) job.tmpname = hostpath(dlg.tmpname);
  dlg.files = conversionfiles{};
  dlg.files.in = dlg.infile.fd;
  if (!openoutput(job, dlg.files).ok()) {
    dlg.files.in = -1;
    return false;
  }
  dlg.infile.fd = -1;
  return true;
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
  // The first point or blank, counted from 1; a full name with neither
  // gets the mark in its last four places, as a longer first part does.
  size_t p = padded.find_first_of(". ") + 1;
  if (p == 0 || p > 29) p = 29;
  counted name = padded.substr(0, p - 1);
  name += ".$$$";
  name += padded.substr(p - 1);
  name.resize(namemax);
  // The padding blanks are no part of the name.
  const size_t last = name.find_last_not_of(' ');
  name.resize(last == counted::npos ? 0 : last + 1);
  assign(dlg.tmpname, name, namemax);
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
    if (!dosopen(dlg.infile, dlg.inname).ok()) {
      writequoted("File ", dlg.inname, " not found");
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
    if (!createoutput()) {
      writeline("Cannot open output file");
      continue;
    }
    return;
  }
}
