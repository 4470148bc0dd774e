// VEKN as a process: arguments, statuses, messages, what each failure
// leaves behind, in-place conversion, and files interchangeable with VEKP.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <set>

#include "testing/testrun.h"

using namespace testrun;

namespace {

const std::string vekn = VEKN_PATH;
const std::string vekp = VEKP_PATH;
const std::string key = "correct horse battery staple";

class Vekn : public ::testing::Test, protected casedir {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { removeall(); }
  result vek(const std::vector<std::string>& args, const streams& io = {}) { return run(vekn, args, dir, io); }
  bytes initialised() { return firstconfile(key); }
  // Runs script in a private mount namespace with a tmpfs of size k KiB
  // mounted on base/full.
  int onsmalldisk(int k, const std::string& script) {
    mkdir(outside("full").c_str(), 0755);
    return shell("unshare -m sh -c 'mount -t tmpfs -o size=" + std::to_string(k) + "k tmpfs " + outside("full") +
                 " && cd " + dir + " && " + script + "'");
  }
  std::string text(const std::string& path) {
    bytes b = readfile(path);
    return std::string(b.begin(), b.end());
  }
};

const char* const bannerandusage =
    "\nVEKN - VEK system for enciphering data in named files\n"
    "Version 6.00, 1992-11-15, 1400 hours\n"
    "Copyright (C) the VEK developers\n\n"
    "usage: VEKN key [infile outfile [D]]\n"
    "  key only => Init VEK.CON file using key and exit\n"
    "      no D => Encipher and update VEK.CON file\n"
    "         D => Decipher\n";

TEST_F(Vekn, WrongArgumentsGiveBannerAndUsage) {
  initialised();
  writefile(at("in"), randombytes(100, 1));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {key, "in"},
      {key, "in", "out", "E"},
      {key, "in", "out", "x"},
      {key, "in", "out", ""},
      {key, "in", "out", "D", "more"},
      {key, "in", "out", "D", "more", "and more"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    result r = vek(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bannerandusage);
    EXPECT_FALSE(exists(at("out")));
    EXPECT_EQ(readfile(at("VEK.CON")), firstcon(key));
  }
}

// The key alone starts a new chain: a block of its own each time, never
// the key's first block, and the encipherment after it starts from it.
TEST_F(Vekn, KeyAloneInitialises) {
  writefile(at("VEK.CON"), randombytes(30, 2));
  result r = vek({key});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "Continuation file VEK.CON updated\n");
  const bytes made = readfile(at("VEK.CON"));
  ASSERT_EQ(made.size(), conbytes);
  EXPECT_NE(made, firstcon(key));

  writefile(at("keyfile"), "from a file\r\n");
  EXPECT_EQ(vek({"keyfile"}).status, 6);
  const bytes again = readfile(at("VEK.CON"));
  ASSERT_EQ(again.size(), conbytes);
  EXPECT_NE(again, made);
  EXPECT_NE(again, firstcon("from a file"));
  bytes data = randombytes(20000, 2);
  writefile(at("plain"), data);
  ASSERT_EQ(vek({"keyfile", "plain", "enc"}).status, 0);
  enciphered e = encipherwith("from a file", again, data);
  EXPECT_TRUE(readfile(at("enc")) == e.file);
  EXPECT_EQ(readfile(at("VEK.CON")), e.next);
}

// Encipher and decipher across the block boundary, replacing an existing
// output; only the fourth argument's first character counts.
TEST_F(Vekn, RoundTripAndModeArgument) {
  for (size_t n : {0, 1, 16383, 16384, 16385, 2 * 1024 * 1024 + 3}) {
    SCOPED_TRACE(n);
    bytes con = initialised();
    bytes data = randombytes(n, static_cast<uint32_t>(n) + 3);
    writefile(at("plain"), data);
    writefile(at("enc"), randombytes(n + 5000, 4));  // replaced, not overwritten in part
    result r = vek({key, "plain", "enc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "\nEncipher\nreturn = 0\n");
    enciphered e = encipherwith(key, con, data);
    EXPECT_TRUE(readfile(at("enc")) == e.file);
    EXPECT_EQ(readfile(at("VEK.CON")), e.next);
    for (const char* mode : {"D", "d", "Decipher"}) {
      SCOPED_TRACE(mode);
      result d = vek({key, "enc", "dec", mode});
      ASSERT_EQ(d.status, 0) << d.err;
      EXPECT_EQ(d.err, "\nDecipher\nreturn = 0\n");
      EXPECT_TRUE(readfile(at("dec")) == data);
      EXPECT_EQ(readfile(at("VEK.CON")), e.next);
    }
  }
}

// From the same VEK.CON both commands write the same enciphered file, and
// each deciphers what the other wrote.
TEST_F(Vekn, InterchangeableWithVekp) {
  for (size_t n : {0, 1, 16383, 16384, 16385, 3 * 1024 * 1024 + 1}) {
    SCOPED_TRACE(n);
    bytes con = initialised();
    bytes data = randombytes(n, static_cast<uint32_t>(n) + 5);
    writefile(at("plain"), data);
    ASSERT_EQ(vek({key, "plain", "byn"}).status, 0);
    bytes after = readfile(at("VEK.CON"));
    writefile(at("VEK.CON"), con);
    streams io;
    io.in = at("plain");
    io.out = at("byp");
    ASSERT_EQ(run(vekp, {key}, dir, io).status, 0);
    EXPECT_EQ(readfile(at("VEK.CON")), after);
    bytes byn = readfile(at("byn")), byp = readfile(at("byp"));
    ASSERT_EQ(byn.size(), n + conbytes);
    EXPECT_TRUE(byn == byp);

    ASSERT_EQ(vek({key, "byp", "decn", "D"}).status, 0);
    EXPECT_TRUE(readfile(at("decn")) == data);
    io.in = at("byn");
    io.out = at("decp");
    ASSERT_EQ(run(vekp, {key, "D"}, dir, io).status, 0);
    EXPECT_TRUE(readfile(at("decp")) == data);
  }
}

TEST_F(Vekn, MissingInputIsStatus7AndCreatesNoOutput) {
  initialised();
  result r = vek({key, "nosuch", "out"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "VEKN: cannot open nosuch error no. 2\n");
  EXPECT_FALSE(exists(at("out")));
  EXPECT_EQ(readfile(at("VEK.CON")), firstcon(key));
}

TEST_F(Vekn, OutputThatCannotBeCreatedIsStatus8) {
  bytes con = initialised();
  writefile(at("in"), randombytes(10, 6));
  mkdir(at("outdir").c_str(), 0755);
  result r = vek({key, "in", "outdir"});
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "VEKN: cannot open outdir error no. 21\n");
  r = vek({key, "in", "nosuchdir/out", "D"});
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "VEKN: cannot open nosuchdir/out error no. 2\n");
  EXPECT_EQ(readfile(at("VEK.CON")), con);
}

// The output exists, empty, when VEK.CON or the input's first record fails.
TEST_F(Vekn, FirstRecordFailuresLeaveAnEmptyOutput) {
  writefile(at("in"), randombytes(100, 7));
  result r = vek({key, "in", "out"});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "VEKN: cannot open VEK.CON, error no. 2\n");
  EXPECT_TRUE(exists(at("out")));
  EXPECT_TRUE(readfile(at("out")).empty());
  EXPECT_FALSE(exists(at("VEK.CON")));

  for (size_t n : {0, 17}) {
    SCOPED_TRACE(n);
    bytes shortcon = randombytes(n, 8);
    writefile(at("VEK.CON"), shortcon);
    writefile(at("out"), std::string("old contents"));
    r = vek({key, "in", "out"});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "VEKN: cannot read VEK.CON, error no. 0\n");
    EXPECT_TRUE(exists(at("out")));
    EXPECT_TRUE(readfile(at("out")).empty());
    EXPECT_EQ(readfile(at("VEK.CON")), shortcon);
  }

  for (size_t n : {0, 1, 17}) {
    SCOPED_TRACE(n);
    writefile(at("enc"), randombytes(n, 9));
    std::filesystem::remove(at("out"));
    r = vek({key, "enc", "out", "D"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "VEKN: read error no. 0\n");
    EXPECT_TRUE(exists(at("out")));
    EXPECT_TRUE(readfile(at("out")).empty());
  }
  writefile(at("enc"), randombytes(18, 10));
  r = vek({key, "enc", "out", "D"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists(at("out")));
  EXPECT_TRUE(readfile(at("out")).empty());
}

// The input opens but its reads fail: VEKN's own memory, read from
// address 0, which is never mapped.
TEST_F(Vekn, InputReadFailure) {
  bytes con = initialised();
  result e = vek({key, "/proc/self/mem", "out"});
  EXPECT_EQ(e.status, 13);
  EXPECT_EQ(e.err, "\nEncipher\nVEKN: read error no. 5\nreturn = 13\n");
  EXPECT_EQ(readfile(at("out")), con);
  EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con));
  result d = vek({key, "/proc/self/mem", "out", "D"});
  EXPECT_EQ(d.status, 12);
  EXPECT_EQ(d.err, "VEKN: read error no. 5\n");
}

// VEK.CON in a directory this process may not write to: the claim fails
// with the update's status before any output, and a file to convert in
// place stays byte for byte as it was.
TEST_F(Vekn, ContinuationFileCannotBeCreated) {
  if (geteuid() == 0 && !othersreach(std::filesystem::path(base).parent_path()))
    GTEST_SKIP() << "runs the command as the user nobody, who cannot reach " << base
                 << "; set TMPDIR to a folder that everyone may enter";
  bytes con = initialised();
  bytes data = randombytes(3000, 11);
  writefile(outside("plain"), data);
  chmod(dir.c_str(), 0555);
  chmod(base.c_str(), 0777);
  streams io;
  io.unprivileged = true;
  result r = vek({key, outside("plain"), outside("enc")}, io);
  EXPECT_EQ(r.status, 14);
  EXPECT_EQ(r.err, "VEKN: cannot open VEK.CON, error no. 13\nreturn = 14\n");
  EXPECT_TRUE(readfile(outside("enc")).empty());
  EXPECT_EQ(readfile(at("VEK.CON")), con);
  writefile(outside("f"), data);
  chmod(outside("f").c_str(), 0666);
  r = vek({key, outside("f"), outside("f")}, io);
  EXPECT_EQ(r.status, 14);
  EXPECT_TRUE(readfile(outside("f")) == data);
  EXPECT_EQ(readfile(at("VEK.CON")), con);
  result i = vek({key}, io);
  EXPECT_EQ(i.status, 4);
  EXPECT_EQ(i.err, "VEKN: cannot open VEK.CON, error no. 13\n");
  EXPECT_EQ(readfile(at("VEK.CON")), con);
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
}

// Real full file systems: for the output (first record, then a block) and
// for VEK.CON (update and initialisation).
TEST_F(Vekn, FullDisk) {
  if (!canmounttmpfs()) GTEST_SKIP() << "needs root and a private mount namespace for a small tmpfs";
  bytes con = initialised();
  bytes data = randombytes(200000, 12);
  writefile(at("plain"), data);
  const std::string full = outside("full");
  const std::string fill = "(dd if=/dev/zero of=" + full + "/fill bs=1k 2>/dev/null; true)";
  const std::string tail = " 2>" + outside("err") + "; echo $? >" + outside("status");

  ASSERT_EQ(onsmalldisk(64, fill + " && " + vekn + " \"" + key + "\" plain " + full + "/out" + tail +
                                "; wc -c <" + full + "/out >" + outside("outsize")),
            0);
  EXPECT_EQ(text(outside("status")), "11\n");
  EXPECT_EQ(text(outside("err")), "VEKN: write error no. 28\n");
  EXPECT_LT(std::stoi(text(outside("outsize"))), 18);
  bytes spent = nextcon(key, con);
  EXPECT_EQ(readfile(at("VEK.CON")), spent);

  ASSERT_EQ(onsmalldisk(64, vekn + " \"" + key + "\" plain " + full + "/out" + tail), 0);
  EXPECT_EQ(text(outside("status")), "2\n");
  EXPECT_EQ(text(outside("err")), "\nEncipher\nVEKN: write error no. 28\n");
  EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, spent));

  // VEK.CON itself on the full disk: the old block stays, no temporary.
  const std::string keep = outside("VEK.CON.keep");
  writefile(keep, con);
  const std::string there = "cp " + keep + " " + full + "/VEK.CON && " + fill + " && cd " + full + " && ";
  const std::string after = "; cp VEK.CON " + outside("after") + "; ls -A >" + outside("ls");
  ASSERT_EQ(onsmalldisk(64, there + vekn + " \"" + key + "\" " + at("plain") + " " + at("enc") + tail + after), 0);
  EXPECT_EQ(text(outside("status")), "15\n");
  EXPECT_EQ(text(outside("err")), "VEKN: cannot write VEK.CON, error no. 28\nreturn = 15\n");
  EXPECT_TRUE(readfile(at("enc")).empty());
  EXPECT_EQ(readfile(outside("after")), con);
  EXPECT_EQ(text(outside("ls")), "VEK.CON\nfill\n");

  ASSERT_EQ(onsmalldisk(64, there + vekn + " \"" + key + "\"" + tail + after), 0);
  EXPECT_EQ(text(outside("status")), "5\n");
  EXPECT_EQ(text(outside("err")), "VEKN: cannot write VEK.CON, error no. 28\n");
  EXPECT_EQ(readfile(outside("after")), con);
  EXPECT_EQ(text(outside("ls")), "VEK.CON\nfill\n");
}

// The input named as its own output, by the same name, another spelling or
// a symbolic link, converts in place and deciphers back.  Through a hard
// link the other name keeps the original, as for any distinct output.
TEST_F(Vekn, InputAsItsOwnOutput) {
  bytes data = randombytes(50001, 13);
  for (const char* outname : {"f", "./f", "../w/f", "link"}) {
    SCOPED_TRACE(outname);
    bytes con = initialised();
    writefile(at("f"), data);
    chmod(at("f").c_str(), 0640);
    std::filesystem::remove(at("link"));
    std::filesystem::create_symlink("f", at("link"));
    result r = vek({key, "f", outname});
    ASSERT_EQ(r.status, 0) << r.err;
    enciphered e = encipherwith(key, con, data);
    EXPECT_TRUE(readfile(at("f")) == e.file);
    EXPECT_TRUE(std::filesystem::is_symlink(at("link")));
    EXPECT_EQ(std::filesystem::status(at("f")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(readfile(at("VEK.CON")), e.next);
    r = vek({key, outname, "f", "D"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readfile(at("f")) == data);
    EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "f", "link"}));
  }
  bytes con = initialised();
  writefile(at("a"), data);
  ASSERT_EQ(link(at("a").c_str(), at("b").c_str()), 0);
  ASSERT_EQ(vek({key, "a", "b"}).status, 0);
  EXPECT_TRUE(readfile(at("b")) == encipherwith(key, con, data).file);
  EXPECT_TRUE(readfile(at("a")) == data);
}

// As root in a sticky directory that everyone may write (as /tmp is): an
// in-place conversion through a link that another user planted there,
// leading to a file of root's elsewhere, is refused like an output that
// cannot be opened (or like an input that cannot, where the kernel guards
// such links itself), and nothing happens at or beside the target; root's
// own link, or one of the directory's owner, converts the target in place.
TEST_F(Vekn, PlantedLinkAsTheFileConvertedInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const bytes precious = randombytes(3000, 53);
  const bytes guarded = readfile("/proc/sys/fs/protected_symlinks");
  const bool kernelguards = !guarded.empty() && guarded[0] != '0';
  for (const plantcase& c : plantcases) {
    SCOPED_TRACE(c.what);
    const bytes con = initialised();
    ASSERT_TRUE(plantlink(c, "link", precious));
    result r = vek({key, "link", "link"});
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.err;
      enciphered e = encipherwith(key, con, precious);
      EXPECT_TRUE(readfile(victimfile()) == e.file);
      EXPECT_EQ(readfile(at("VEK.CON")), e.next);
    } else {
      EXPECT_EQ(r.status, kernelguards ? 7 : 8);
      EXPECT_EQ(r.err, "VEKN: cannot open link error no. 13\n");
      EXPECT_TRUE(readfile(victimfile()) == precious);
      EXPECT_EQ(readfile(at("VEK.CON")), con) << "a refused output spends no block";
    }
    EXPECT_EQ(victimlisting(), std::vector<std::string>{"precious"}) << "nothing left beside the target";
    EXPECT_TRUE(std::filesystem::is_symlink(at("link")));
    EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "link"}));
    ASSERT_TRUE(unplant());
  }
}

// In place through a link in a directory whose path is longer than any
// path the system resolves at once: the link is followed by its own
// text, stays a link, and the file it leads to takes the result.  Also a
// file whose name is as long as a name can be.
TEST_F(Vekn, InPlaceWhereFullPathsDoNotFit) {
  bytes data = randombytes(30000, 16);
  const std::string level(200, 'd');
  const int back = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  int levels = 0;
  for (size_t depth = dir.size(); depth <= PATH_MAX; depth += level.size() + 1, levels++) {
    ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
    ASSERT_EQ(chdir(level.c_str()), 0);
  }
  const std::string longname(NAME_MAX, 'n');
  bytes con = firstconfile(key);
  writefile("VEK.CON", con);
  writefile("g", data);
  writefile(longname, data);
  ASSERT_EQ(symlink("g", "f"), 0);
  streams io;
  io.err = outside("err");
  result r = run(vekn, {key, "f", "f"}, ".", io);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  EXPECT_TRUE(lstat("f", &st) == 0 && S_ISLNK(st.st_mode)) << "the link is still the link";
  enciphered e = encipherwith(key, con, data);
  EXPECT_TRUE(readfile("g") == e.file);
  r = run(vekn, {key, longname, longname}, ".", io);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readfile(longname) == encipherwith(key, e.next, data).file);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"VEK.CON", "f", "g", longname}));
  // Taken down from the inside: the tree is too deep to remove by its paths.
  for (const std::string& name : names) unlink(name.c_str());
  for (int i = 0; i < levels; i++)
    if (chdir("..") != 0 || rmdir(level.c_str()) != 0) break;
  ASSERT_EQ(fchdir(back), 0);
  close(back);
}

// In place and short of memory wherever it runs out (see VEKP's
// MemoryShortAtAnyLimit): the file is the original with the memory status
// and nothing beside it, or the complete result.
TEST_F(Vekn, InPlaceMemoryShortAtAnyLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's run-time needs far more address space";
#endif
  const bytes data = randombytes(100000, 62);
  initialised();
  const std::vector<long long> limits = memorylimits(vekn, dir);
  ASSERT_FALSE(limits.empty());
  int shortruns = 0, wholeruns = 0;
  for (long long limit : limits) {
    SCOPED_TRACE(std::to_string(limit / 1024) + " KiB");
    writefile(at("f"), data);
    const bytes con = readfile(at("VEK.CON"));
    streams io;
    io.addresslimit = limit;
    result r = vek({key, "f", "f"}, io);
    if (r.status == 127) continue;  // not started
    if (r.status == 0) {
      wholeruns++;
      const enciphered e = encipherwith(key, con, data);
      EXPECT_TRUE(readfile(at("f")) == e.file);
      EXPECT_EQ(readfile(at("VEK.CON")), e.next);
    } else {
      shortruns++;
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "VEKN: not enough memory\n");
      EXPECT_TRUE(readfile(at("f")) == data);
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "f"}));
    ASSERT_FALSE(HasFailure()) << "status " << r.status << ", said \"" << r.err << "\"";
  }
  EXPECT_GT(shortruns, 0) << "no limit was short of memory";
  EXPECT_GT(wholeruns, 0);
}

// A failing in-place conversion leaves the file byte for byte as it was
// and no temporary file behind.
TEST_F(Vekn, FailingInPlaceConversionKeepsTheFile) {
  bytes data = randombytes(40000, 14);
  writefile(at("f"), data);
  result r = vek({key, "f", "f"});
  EXPECT_EQ(r.status, 9);
  EXPECT_TRUE(readfile(at("f")) == data);
  EXPECT_EQ(listing(), std::vector<std::string>{"f"});

  bytes shortfile = randombytes(10, 15);
  writefile(at("g"), shortfile);
  r = vek({key, "g", "g", "D"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(readfile(at("g")), shortfile);
  EXPECT_EQ(listing(), (std::vector<std::string>{"f", "g"}));

  if (!canmounttmpfs()) GTEST_SKIP() << "needs root and a private mount namespace for a small tmpfs";
  // 40000 bytes on a 64 KiB disk leave no room for a second copy.
  bytes con = initialised();
  const std::string full = outside("full");
  ASSERT_EQ(onsmalldisk(64, "cp f " + full + "/f && " + vekn + " \"" + key + "\" " + full + "/f " + full + "/f 2>" +
                                outside("err") + "; echo $? >" + outside("status") + "; cp " + full + "/f " +
                                outside("after") + "; ls -A " + full + " >" + outside("ls")),
            0);
  EXPECT_EQ(text(outside("status")), "2\n");
  EXPECT_EQ(text(outside("err")), "\nEncipher\nVEKN: write error no. 28\n");
  EXPECT_TRUE(readfile(outside("after")) == data);
  EXPECT_EQ(text(outside("ls")), "f\n");
  EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con));
}

// Faults of the system below the file calls: a directory that cannot be
// flushed after VEK.CON's rename, which would let the old block come back
// after a crash, and a random source that fails mode I.  A claim that is
// not on the disk ends the run before any output: a file converted in
// place keeps its text, and nothing is left beside it.
TEST_F(Vekn, SystemFaults) {
  const bytes data = randombytes(3000, 60);
  struct faultcase {
    const char* what;
    std::string faults;
    std::vector<std::string> args;  // after the key
    int status;
    std::string err;
  } cases[] = {
      {"directory flush fails, in place", "dirsync:5", {"f", "f"}, 15,
       "VEKN: cannot write VEK.CON, error no. 5\nreturn = 15\n"},
      {"directory flush fails, to a new file", "dirsync:5", {"f", "out"}, 15,
       "VEKN: cannot write VEK.CON, error no. 5\nreturn = 15\n"},
      {"no directory flush offered (EINVAL), in place", "dirsync:22", {"f", "f"}, 0, "\nEncipher\nreturn = 0\n"},
      {"directory flush fails, mode I", "dirsync:5", {}, 5, "VEKN: cannot write VEK.CON, error no. 5\n"},
      {"random source fails, mode I", "getrandom:38", {}, 5, "VEKN: cannot write VEK.CON, error no. 38\n"},
      {"random source fails, enciphering", "getrandom:38", {"f", "f"}, 0, "\nEncipher\nreturn = 0\n"},
  };
  for (const faultcase& c : cases) {
    SCOPED_TRACE(c.what);
    removeall();
    make();
    const bytes con = initialised();
    writefile(at("f"), data);
    streams io;
    io.env = faultenv(VEKFAULTS_PATH, c.faults);
    std::vector<std::string> args{key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const result r = vek(args, io);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    const bool tonew = c.args.size() == 2 && c.args[1] == "out";
    EXPECT_EQ(listing(), tonew ? (std::vector<std::string>{"VEK.CON", "f", "out"})
                               : (std::vector<std::string>{"VEK.CON", "f"}))
        << "no temporary left";
    // A new output is opened before the claim, and stays empty when it fails.
    if (tonew && c.status != 0) {
      EXPECT_TRUE(readfile(at("out")).empty());
    }
    const bytes after = readfile(at("VEK.CON"));
    EXPECT_EQ(after.size(), conbytes);
    if (c.args.empty()) {
      // Mode I: a failed random source writes nothing; a failed flush may
      // leave the new block, never a broken one.
      if (c.faults.starts_with("getrandom")) {
        EXPECT_EQ(after, con);
      }
      continue;
    }
    if (c.status == 0) {
      const enciphered e = encipherwith(key, con, data);
      EXPECT_TRUE(readfile(at("f")) == e.file);
      EXPECT_EQ(after, e.next);
    } else {
      EXPECT_TRUE(readfile(at("f")) == data) << "the file converted in place keeps its text";
      // The block claimed heads no output and is never handed out again.
      EXPECT_EQ(after, nextcon(key, con));
    }
  }
}

// An encipherment killed at any moment, to a new file or in place: the
// next one never starts from a block that any output so far starts with,
// VEK.CON is always a whole block, a file converted in place is either the
// original or its complete ciphertext, and the signals that can be caught
// leave no temporary file behind.
TEST_F(Vekn, KilledAtAnyMomentNeverReusesABlock) {
  initialised();
  bytes data = randombytes(6 << 20, 30);
  writefile(at("plain"), data);
  headledger ledger;
  // A whole run of each kind: the in-place one also flushes its result.
  double whole = timed([&] { ASSERT_EQ(vek({key, "plain", "timing"}).status, 0); });
  ASSERT_TRUE(ledger.note(at("timing")));
  writefile(at("f"), data);
  double wholeinplace = timed([&] { ASSERT_EQ(vek({key, "f", "f"}).status, 0); });
  ASSERT_TRUE(ledger.note(at("f")));
  int n = 0, ended = 0, complete = 0;
  for (int sig : {SIGKILL, SIGINT, SIGTERM})
    for (bool inplace : {false, true})
      for (double moment : killmoments) {
        SCOPED_TRACE(testing::Message() << strsignal(sig) << (inplace ? " in place" : " to a new file") << " at "
                                        << moment);
        const std::string out = inplace ? "f" : "out" + std::to_string(n++);
        if (inplace) writefile(at("f"), data);
        pid_t pid = spawn(vekn, {key, inplace ? "f" : "plain", out}, dir);
        result r = killedat(pid, moment, inplace ? wholeinplace : whole, sig, dir);
        if (r.status == 128 + sig) ended++;
        bytes con = readfile(at("VEK.CON"));
        ASSERT_EQ(con.size(), conbytes);
        if (inplace) {
          bytes f = readfile(at("f"));
          if (f != data) {
            complete++;
            ASSERT_GE(f.size(), conbytes);
            EXPECT_TRUE(f == encipherwith(key, bytes(f.begin(), f.begin() + conbytes), data).file)
                << "neither the original nor its whole ciphertext";
          }
        }
        // Partial in-place results that only SIGKILL can leave count too;
        // VEK.CON's own temporary holds no output.
        for (const std::string& name : listing()) {
          const bool temporary = name.ends_with(".tmp");
          if (temporary) {
            EXPECT_EQ(sig, SIGKILL) << name << " left behind";
          }
          const bool output = temporary ? !name.starts_with("VEK.CON.") : name == out && !(inplace && readfile(at(name)) == data);
          if (output) {
            EXPECT_TRUE(ledger.note(at(name))) << name << " starts with a block used before";
          }
          if (temporary) std::filesystem::remove(at(name));
        }
        EXPECT_FALSE(ledger.seen(con)) << "VEK.CON holds a block that an output starts with";
      }
  EXPECT_GT(ended, 0) << "no run was ended by its signal";
  EXPECT_GT(complete, 0) << "no in-place run got as far as its result";
  ASSERT_EQ(vek({key, "plain", "last"}).status, 0);
  EXPECT_TRUE(ledger.note(at("last")));
}

// Directories that share one VEK.CON through symbolic links take distinct
// blocks of its chain, also when their encipherments run at once.
TEST_F(Vekn, SharedThroughSymbolicLinks) {
  const std::string shared = outside("shared");
  mkdir(shared.c_str(), 0755);
  writefile(shared + "/VEK.CON", firstcon(key));
  bytes data = randombytes(300000, 31);
  const int n = 8;
  std::vector<std::string> dirs;
  for (int d = 0; d < 2; d++) {
    dirs.push_back(outside("d" + std::to_string(d)));
    mkdir(dirs.back().c_str(), 0755);
    std::filesystem::create_symlink(d == 0 ? "../shared/VEK.CON" : shared + "/VEK.CON", dirs.back() + "/VEK.CON");
    writefile(dirs.back() + "/plain", data);
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    streams io;
    io.err = outside("err" + std::to_string(i));
    pids.push_back(spawn(vekn, {key, "plain", "out" + std::to_string(i)}, dirs[static_cast<size_t>(i % 2)], io));
  }
  for (int i = 0; i < n; i++) {
    result r = testrun::finish(pids[static_cast<size_t>(i)], dirs[0], 120000, outside("err" + std::to_string(i)));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::vector<bytes> heads;
  for (int i = 0; i < n; i++) {
    bytes f = readfile(dirs[static_cast<size_t>(i % 2)] + "/out" + std::to_string(i));
    ASSERT_EQ(f.size(), data.size() + conbytes);
    heads.emplace_back(f.begin(), f.begin() + conbytes);
  }
  // The heads are the first n blocks of the chain, each once.
  bytes block = firstcon(key);
  for (int k = 0; k < n; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(std::count(heads.begin(), heads.end(), block), 1);
    block = nextcon(key, block);
  }
  EXPECT_EQ(readfile(shared + "/VEK.CON"), block);
  for (const std::string& d : dirs) {
    EXPECT_TRUE(std::filesystem::is_symlink(d + "/VEK.CON"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d), {}), 2 + n / 2) << "only the link and the files";
  }
  // Initialisation through a link writes the target too.
  ASSERT_EQ(run(vekn, {key}, dirs[1]).status, 6);
  EXPECT_TRUE(std::filesystem::is_symlink(dirs[1] + "/VEK.CON"));
  const bytes made = readfile(shared + "/VEK.CON");
  EXPECT_EQ(made.size(), conbytes);
  EXPECT_NE(made, block);
}

// Continuation files that are no regular files, or lie in no directory,
// are refused within a second, with the cannot-open status of the step,
// and create nothing; VEK.CON a directory stops the initialisation as a
// VEK.CON that cannot be created.
TEST_F(Vekn, OddContinuationFiles) {
  writefile(at("plain"), randombytes(100, 32));
  struct oddcase {
    const char* what;
    std::string name;
    int kind;  // 0 FIFO, 1 directory, 2 link through a FIFO as if it were a directory
    int encipherstatus, initstatus;
    std::string message;
  } cases[] = {
      {"VEK.CON a FIFO", "VEK.CON", 0, 9, 4, "VEKN: cannot open VEK.CON, error no. 22\n"},
      {"VEK.CON a directory", "VEK.CON", 1, 9, 4, "VEKN: cannot open VEK.CON, error no. 21\n"},
      {"VEK.CON's directory a FIFO", "VEK.CON", 2, 9, 4, "VEKN: cannot open VEK.CON, error no. 20\n"},
  };
  for (const oddcase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(at("VEK.CON"));
    std::filesystem::remove_all(outside("target"));
    switch (c.kind) {
      case 0: ASSERT_EQ(mkfifo(at(c.name).c_str(), 0644), 0); break;
      case 1: ASSERT_EQ(mkdir(at(c.name).c_str(), 0755), 0); break;
      default:
        ASSERT_EQ(mkfifo(outside("target").c_str(), 0644), 0);
        std::filesystem::create_symlink(outside("target") + "/VEK.CON", at(c.name));
        break;
    }
    result r;
    double ms = timed([&] { r = run(vekn, {key, "plain", "out"}, dir, {}, 5000); });
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(r.status, c.encipherstatus);
    EXPECT_EQ(r.err, c.message);
    ms = timed([&] { r = run(vekn, {key}, dir, {}, 5000); });
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(r.status, c.initstatus);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "out", "plain"})) << "the output, empty, and nothing else";
    EXPECT_TRUE(readfile(at("out")).empty());
  }
}

// A VEK.CON with a second name keeps it: both names see the new block.
// Mode I rewrites it in place even when it may be written but not read,
// with each command's status of a completed initialisation.
TEST_F(Vekn, HardLinkedContinuationFile) {
  bytes con = initialised();
  ASSERT_EQ(link(at("VEK.CON").c_str(), outside("VEK.CON.other").c_str()), 0);
  bytes data = randombytes(1000, 33);
  writefile(at("plain"), data);
  ASSERT_EQ(vek({key, "plain", "out"}).status, 0);
  enciphered e = encipherwith(key, con, data);
  EXPECT_EQ(readfile(at("out")), e.file);
  EXPECT_EQ(readfile(at("VEK.CON")), e.next);
  EXPECT_EQ(readfile(outside("VEK.CON.other")), e.next);

  if (!canrununprivileged()) GTEST_SKIP() << "no user to run as who cannot read the file";
  opentonobody(*this);
  struct initcase {
    std::string exe;
    std::vector<std::string> args;
    int status;
  } cases[] = {{vekp, {key, "I"}, 4}, {vekn, {key}, 6}};
  for (const initcase& c : cases) {
    SCOPED_TRACE(c.exe);
    const bytes before = readfile(at("VEK.CON"));
    ASSERT_EQ(chmod(at("VEK.CON").c_str(), 0222), 0);
    streams io;
    io.unprivileged = true;
    result r = run(c.exe, c.args, dir, io);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "Continuation file VEK.CON updated\n");
    ASSERT_EQ(chmod(at("VEK.CON").c_str(), 0644), 0);
    const bytes after = readfile(at("VEK.CON"));
    EXPECT_EQ(after.size(), conbytes);
    EXPECT_NE(after, before);
    EXPECT_EQ(readfile(outside("VEK.CON.other")), after) << "both names see the new block";
  }
}

// Root enciphering or initialising in a user's directory leaves VEK.CON
// the user's, with its permissions, so that the user can go on with it.
TEST_F(Vekn, RootKeepsTheOwnerOfVekcon) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give the new file another owner";
  const uid_t user = 65534;
  const gid_t group = 65534;
  bytes data = randombytes(5000, 34);
  writefile(at("plain"), data);
  for (const std::vector<std::string>& args : {std::vector<std::string>{key, "plain", "out"}, {key}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    initialised();
    ASSERT_EQ(chown(at("VEK.CON").c_str(), user, group), 0);
    ASSERT_EQ(chmod(at("VEK.CON").c_str(), 0640), 0);
    ASSERT_EQ(vek(args).status, args.size() == 1 ? 6 : 0);
    struct stat sb;
    ASSERT_EQ(stat(at("VEK.CON").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, user);
    EXPECT_EQ(sb.st_gid, group);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
  }
}

// A hundred encipherments at once while another process removes, creates
// and renames what it can: any lock file by the old name, stray names, and
// the working directory itself, moved away and back.  Each run takes its
// own block of the chain: a hundred distinct first records, the first
// hundred blocks of the chain, and VEK.CON left at the next one.
TEST_F(Vekn, HundredEnciphermentsWhileNamesAreMovedAbout) {
  const int n = 100;
  const bytes con = initialised();
  const bytes data = randombytes(3000, 35);
  writefile(at("plain"), data);
  // All start behind a lock held here, so they contend at once.
  const int held = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    streams io;
    io.err = outside("err" + std::to_string(i));
    pids.push_back(spawn(vekn, {key, "plain", "out" + std::to_string(i)}, dir, io));
  }
  // Every run is in the directory before its name starts to move.
  ASSERT_TRUE(waitfor([&] {
    for (pid_t p : pids) {
      char cwd[PATH_MAX];
      const ssize_t k = readlink(("/proc/" + std::to_string(p) + "/cwd").c_str(), cwd, sizeof cwd - 1);
      if (k < 0 || std::string(cwd, static_cast<size_t>(k)) != std::filesystem::canonical(dir).string()) return false;
    }
    return true;
  }));
  std::atomic<bool> stop{false};
  std::thread meddler([&] {
    const std::string moved = dir + ".moved";
    while (!stop) {
      unlink(at("VEK.CON.lock").c_str());
      close(open(at("VEK.CON.lock").c_str(), O_RDWR | O_CREAT, 0666));
      unlink(at("VEK.CON.lock").c_str());
      if (rename(dir.c_str(), moved.c_str()) == 0) rename(moved.c_str(), dir.c_str());
    }
  });
  flock(held, LOCK_UN);
  close(held);
  std::vector<result> results;
  for (int i = 0; i < n; i++)
    results.push_back(testrun::finish(pids[static_cast<size_t>(i)], dir, 120000, outside("err" + std::to_string(i))));
  stop = true;
  meddler.join();
  std::set<bytes> heads;
  for (int i = 0; i < n; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[static_cast<size_t>(i)].status, 0) << results[static_cast<size_t>(i)].err;
    const bytes f = readfile(at("out" + std::to_string(i)));
    ASSERT_EQ(f.size(), data.size() + conbytes);
    heads.insert(bytes(f.begin(), f.begin() + conbytes));
  }
  EXPECT_EQ(heads.size(), static_cast<size_t>(n)) << "a block started two keystreams";
  bytes block = con;
  for (int k = 0; k < n; k++) {
    EXPECT_EQ(heads.count(block), 1u) << "block " << k << " of the chain";
    block = encipherwith(key, block, data).next;
  }
  EXPECT_EQ(readfile(at("VEK.CON")), block);
  EXPECT_EQ(heads.count(block), 0u) << "VEK.CON left at a block already used";
}

const char* const veknbanner =
    "\nVEKN - VEK system for enciphering data in named files\n"
    "Version 6.00, 1992-11-15, 1400 hours\n"
    "Copyright (C) the VEK developers\n\n";

// A run in a careless or hostile setting: closed standard descriptors, a
// file-size limit, a reader that goes away, help asked for as a Unix
// command would be, keys from pipes and FIFOs that stay open, odd files as
// input and output, and outputs that would destroy VEK.CON or the key
// file.  Each case starts from a fresh directory with VEK.CON at the key's
// first block, the plain data in "plain" and the key file "kf" (the key
// "file key") in the working directory.
TEST_F(Vekn, HostileEnvironment) {
  const bytes data = randombytes(100000, 40);
  const bytes keyline = {'f', 'i', 'l', 'e', ' ', 'k', 'e', 'y', '\n'};
  bytes con;
  casehelper h;
  auto encipheredok = [&](const std::string& keytext) {
    enciphered e = encipherwith(keytext, con, data);
    EXPECT_TRUE(readfile(at("out")) == e.file);
    EXPECT_EQ(readfile(at("VEK.CON")), e.next);
  };
  // The files as they were; VEK.CON at conafter (con unless a claim
  // spent its block).
  auto untouched = [&](const std::vector<std::string>& names, const bytes& conafter) {
    EXPECT_EQ(readfile(at("VEK.CON")), conafter);
    EXPECT_EQ(readfile(at("kf")), keyline);
    EXPECT_TRUE(readfile(at("plain")) == data);
    EXPECT_EQ(listing(), names);
  };
  const std::vector<std::string> scene = {"VEK.CON", "kf", "plain"};
  const std::vector<hostilecase> cases = {
      {"standard input closed", {key, "plain", "out"}, [](streams& io) { io.closed = {0}; }, 0,
       "\nEncipher\nreturn = 0\n", [&] { encipheredok(key); }},
      {"standard output closed", {key, "plain", "out"}, [](streams& io) { io.closed = {1}; }, 0,
       "\nEncipher\nreturn = 0\n", [&] { encipheredok(key); }},
      {"standard output and error stream closed", {key, "plain", "out"}, [](streams& io) { io.closed = {1, 2}; },
       0, "",
       [&] {
         encipheredok(key);
         EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "kf", "out", "plain"}));
       }},
      {"all three closed, key file", {"kf", "plain", "out"}, [](streams& io) { io.closed = {0, 1, 2}; }, 0, "",
       [&] {
         encipheredok("file key");
         EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "kf", "out", "plain"}));
       }},
      {"file-size limit", {key, "plain", "out"}, [](streams& io) { io.filelimit = 20000; }, 2,
       "\nEncipher\nVEKN: write error no. 27\n",
       [&] {
         bytes out = readfile(at("out"));
         bytes whole = encipherwith(key, con, data).file;
         ASSERT_EQ(out.size(), 20000u);
         EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin()));
         EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con));
       }},
      {"file-size limit in place", {key, "plain", "plain"}, [](streams& io) { io.filelimit = 20000; }, 2,
       "\nEncipher\nVEKN: write error no. 27\n", [&] { untouched(scene, nextcon(key, con)); }},
      {"reader gone", {key, "plain", "outfifo"},
       [&](streams&) {
         ASSERT_EQ(mkfifo(at("outfifo").c_str(), 0600), 0);
         h.thread = std::thread([this] {
           int fd = open(at("outfifo").c_str(), O_RDONLY);
           uint8_t head[conbytes];
           size_t got = 0;
           while (got < conbytes) {
             ssize_t n = read(fd, head + got, conbytes - got);
             if (n <= 0) break;
             got += static_cast<size_t>(n);
           }
           close(fd);
         });
       },
       2, "\nEncipher\nVEKN: write error no. 32\n", [&] { EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con)); }},
      {"--help", {"--help"}, [](streams&) {}, 1, bannerandusage, [&] { untouched(scene, con); }},
      {"-h", {"-h"}, [](streams&) {}, 1, bannerandusage, [&] { untouched(scene, con); }},
      {"--version", {"--version"}, [](streams&) {}, 0, veknbanner, [&] { untouched(scene, con); }},
      {"--help from a key file", {"helpkey", "plain", "out"},
       [&](streams&) { writefile(at("helpkey"), std::string("--help\n")); }, 0, "\nEncipher\nreturn = 0\n",
       [&] { encipheredok("--help"); }},
      {"key from a FIFO that stays open", {"kfifo", "plain", "out"},
       [&](streams&) { h.feedfifo(at("kfifo"), "fifo key\r\nand more"); }, 0, "\nEncipher\nreturn = 0\n",
       [&] { encipheredok("fifo key"); }},
      {"key from a pipe that stays open", {"/dev/stdin", "plain", "out"},
       [&](streams& io) {
         int p[2];
         ASSERT_EQ(pipe(p), 0);
         fcntl(p[1], F_SETFD, FD_CLOEXEC);
         ASSERT_EQ(write(p[1], "pipe key\n", 9), 9);
         io.infd = p[0];
         h.heldfd = p[1];
         // This process's read end goes once the run is over: closed
         // before the command starts, it would leave the command no key.
         h.thread = std::thread([p, &h] {
           waitfor([&] { return h.ended.load(); }, 60000);
           close(p[0]);
         });
       },
       0, "\nEncipher\nreturn = 0\n", [&] { encipheredok("pipe key"); }},
      {"FIFO as input and output", {key, "p", "p"},
       [&](streams&) {
         ASSERT_EQ(mkfifo(at("p").c_str(), 0600), 0);
         h.heldfd = open(at("p").c_str(), O_RDWR | O_NONBLOCK);
         ASSERT_EQ(write(h.heldfd, "abc", 3), 3);
       },
       8, "VEKN: cannot open p error no. 16\n",
       [&] {
         struct stat sb;
         ASSERT_EQ(lstat(at("p").c_str(), &sb), 0);
         EXPECT_TRUE(S_ISFIFO(sb.st_mode));
         char left[4] = {};
         EXPECT_EQ(read(h.heldfd, left, sizeof left), 3) << "nothing of the FIFO may be read";
       }},
      {"directory as input", {key, "sub", "out"}, [&](streams&) { mkdir(at("sub").c_str(), 0755); }, 7,
       "VEKN: cannot open sub error no. 21\n", [&] { EXPECT_FALSE(exists(at("out"))); }},
      {"output VEK.CON", {key, "plain", "VEK.CON"}, [](streams&) {}, 8, "VEKN: cannot open VEK.CON error no. 16\n",
       [&] { untouched(scene, con); }},
      {"output VEK.CON by another name", {key, "plain", "../w/VEK.CON"}, [](streams&) {}, 8,
       "VEKN: cannot open ../w/VEK.CON error no. 16\n", [&] { untouched(scene, con); }},
      {"output VEK.CON through a link, deciphering", {key, "enc", "conlink", "D"},
       [&](streams&) {
         writefile(at("enc"), encipherwith(key, con, data).file);
         std::filesystem::create_symlink("VEK.CON", at("conlink"));
       },
       8, "VEKN: cannot open conlink error no. 16\n", [&] { EXPECT_EQ(readfile(at("VEK.CON")), con); }},
      {"output the key file", {"kf", "plain", "kf"}, [](streams&) {}, 8, "VEKN: cannot open kf error no. 16\n",
       [&] { untouched(scene, con); }},
      {"the key file in place", {"kf", "kf", "kf"}, [](streams&) {}, 8, "VEKN: cannot open kf error no. 16\n",
       [&] { untouched(scene, con); }},
      {"VEK.CON in place", {key, "VEK.CON", "VEK.CON"}, [](streams&) {}, 8,
       "VEKN: cannot open VEK.CON error no. 16\n", [&] { untouched(scene, con); }},
      {"output the key file by a hard link", {"kf", "plain", "kf2"},
       [&](streams&) { ASSERT_EQ(link(at("kf").c_str(), at("kf2").c_str()), 0); }, 8,
       "VEKN: cannot open kf2 error no. 16\n", [&] { EXPECT_EQ(readfile(at("kf2")), keyline); }},
  };
  runhostile(vekn, *this, h, cases, [&] {
    con = initialised();
    writefile(at("plain"), data);
    writefile(at("kf"), keyline);
    return streams{};
  });
}

// A device named as input and output, also through a symbolic link, is
// refused and stays the device it was.  The device is a node of our own
// (the null device's numbers) in the scratch folder, so that a fault here
// cannot replace the system's.
TEST_F(Vekn, DeviceAsInputAndOutputIsRefused) {
  if (mknod(at("dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << strerror(errno);
  int probe = open(at("dev").c_str(), O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes do not open on this file system: " << strerror(errno);
  close(probe);
  std::filesystem::create_symlink("dev", at("devlink"));
  bytes con = initialised();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {key, "dev", "dev"}, {key, "dev", "devlink"}, {key, "devlink", "dev", "D"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    result r = vek(args);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "VEKN: cannot open " + args[2] + " error no. 16\n");
    struct stat sb;
    ASSERT_EQ(lstat(at("dev").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISCHR(sb.st_mode));
    EXPECT_EQ(sb.st_rdev, makedev(1, 3));
    EXPECT_TRUE(std::filesystem::is_symlink(at("devlink")));
    EXPECT_EQ(readfile(at("VEK.CON")), con);
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "dev", "devlink"}));
}

// A new output takes the input's permission bits, less the umask; an
// output that exists keeps its own.
TEST_F(Vekn, OutputPermissionsFollowTheInput) {
  struct permcase {
    mode_t in, mask, out;
    bool existing;
  } cases[] = {
      {0600, 022, 0600, false},
      {0640, 022, 0640, false},
      {0666, 022, 0644, false},
      {0644, 077, 0600, false},
      {0755, 022, 0755, false},
      {0600, 022, 0664, true},
  };
  bytes con = firstcon(key);
  bytes data = randombytes(5000, 41);
  for (const permcase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.in << " umask " << c.mask << (c.existing ? " existing" : ""));
    std::filesystem::remove(at("out"));
    if (c.existing) {
      writefile(at("out"), std::string("old"));
      chmod(at("out").c_str(), 0664);
    }
    writefile(at("enc"), encipherwith(key, con, data).file);
    chmod(at("enc").c_str(), c.in);
    mode_t old = umask(c.mask);
    result r = vek({key, "enc", "out", "D"});
    umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readfile(at("out")) == data);
    struct stat sb;
    ASSERT_EQ(stat(at("out").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, c.out);
  }
}

// A key file that exists but cannot be read is never taken as the key
// text: no output is created and VEK.CON stays.  Run as a user without the
// right to read it.
TEST_F(Vekn, UnreadableKeyFileIsReadError) {
  if (!canrununprivileged()) GTEST_SKIP() << "running as root and no user nobody to run as";
  bytes con = initialised();
  writefile(at("k"), std::string("secret\n"));
  writefile(at("p"), randombytes(1000, 42));
  chmod(at("k").c_str(), 0);
  chmod(at("p").c_str(), 0644);
  opentonobody(*this);
  streams io;
  io.unprivileged = true;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"k"}, {"k", "p", "p.vek"}, {"k", "p", "p.dec", "D"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    result r = run(vekn, args, dir, io);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "VEKN: read error no. 13\n");
    EXPECT_EQ(readfile(at("VEK.CON")), con);
    EXPECT_EQ(listing(), (std::vector<std::string>{"VEK.CON", "k", "p"}));
  }
}

// Key material never reaches a core file: a run made to dump core while
// it reads its input, with core files allowed where it started, writes
// none; its core limit is 0 and its key and pool are locked in memory.
TEST_F(Vekn, NoCoreDumpOfKeyMaterial) {
  initialised();
  ASSERT_EQ(mkfifo(at("in").c_str(), 0600), 0);
  int holder = open(at("in").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  streams io;
  io.cores = true;
  pid_t pid = spawn(vekn, {key, "in", "out"}, dir, io);
  ASSERT_TRUE(waitfor([&] { return errorstream(dir) == "\nEncipher\n"; })) << errorstream(dir);
  expectnocoredump(pid, false);
  close(holder);
  EXPECT_FALSE(exists(at("core")));
  unlink(errpathof(dir).c_str());
}

}  // namespace
