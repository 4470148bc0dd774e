// The one conversion sequence: outputs refused before anything is opened
// for writing, the steps in order with their outcomes, and the result put
// in place or left out whole.
#include "conversion/sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/tempdir.h"
#include "testing/testrun.h"

namespace {

using namespace testrun;

const std::string key = "SEQUENCE KEY";

struct Sequence : ::testing::Test {
  vektest::tempdir tmp{"sequence"};
  vektest::workin here{tmp.path};
  cipherstate st = keyed(key);
  std::vector<uint8_t> spare = std::vector<uint8_t>(blockbytes);
  bytes con = firstcon(key);

  void SetUp() override { writefile("VEK.CON", con); }

  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  conversionjob jobfor(bool encipher, const std::string& out, const std::string& tmpname = "") {
    conversionjob job;
    job.st = &st;
    job.spare = spare.data();
    job.encipher = encipher;
    job.outname = out;
    job.tmpname = tmpname;
    return job;
  }

  // Opens in as the input and the job's output; the outcome of the open.
  conversionoutcome open(const conversionjob& job, conversionfiles& f, const std::string& in) {
    f.in = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(f.in, 0) << in;
    const conversionoutcome o = openoutput(job, f);
    if (!o.ok()) dropoutput(f);
    return o;
  }

  conversionoutcome convert(const conversionjob& job, const std::string& in) {
    conversionfiles f;
    conversionoutcome o = open(job, f, in);
    if (o.ok()) o = runconversion(job, f);
    return o;
  }
};

// Every output that would destroy what the run depends on, or the input
// where it is no regular file or would be emptied by the temporary, is
// refused with EBUSY; nothing is opened for writing, nothing created.
TEST_F(Sequence, RefusedOutputs) {
  const bytes data = randombytes(5000, 1);
  writefile("plain", data);
  writefile("keyfile", std::string("SEQUENCE KEY\n"));
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  ASSERT_EQ(symlink("VEK.CON", "conlink"), 0);
  struct stat kst;
  ASSERT_EQ(stat("keyfile", &kst), 0);
  // What each would destroy, and whether by its temporary name, so a
  // program can say which.
  struct refusedcase {
    const char* what;
    const char* in;
    const char* out;
    const char* tmpname;
    refusal kind;
    bool bytemp;
  } cases[] = {
      {"VEK.CON", "plain", "VEK.CON", "", refusal::con, false},
      {"VEK.CON through a link", "plain", "conlink", "", refusal::con, false},
      {"VEK.CON replaced through a temporary", "plain", "VEK.CON", "VEK.$$$.CON", refusal::con, false},
      {"the key file", "plain", "keyfile", "", refusal::keyfile, false},
      {"the key file replaced through a temporary", "plain", "keyfile", "keyfile.$$$", refusal::keyfile, false},
      {"a temporary that is the input", "plain", "other", "plain", refusal::input, true},
      {"a temporary that is VEK.CON", "plain", "other", "VEK.CON", refusal::con, true},
      {"a temporary that is the key file", "plain", "other", "keyfile", refusal::keyfile, true},
      {"a FIFO in place", "fifo", "fifo", "", refusal::input, false},
  };
  const std::vector<std::string> before = listing();
  const bytes keytext = readfile("keyfile");
  for (const refusedcase& c : cases) {
    conversionjob job = jobfor(true, c.out, c.tmpname);
    job.keyfile = true;
    job.keydev = kst.st_dev;
    job.keyino = kst.st_ino;
    conversionfiles f;
    // A FIFO without a writer would hold the open of the input.
    if (std::string(c.in) == "fifo") {
      f.in = ::open("fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(f.in, 0);
      const conversionoutcome o = openoutput(job, f);
      dropoutput(f);
      EXPECT_EQ(o.failed, conversionstep::refused) << c.what;
      EXPECT_EQ(o.err, EBUSY) << c.what;
      EXPECT_EQ(o.refused, c.kind) << c.what;
      EXPECT_EQ(o.bytemp, c.bytemp) << c.what;
    } else {
      const conversionoutcome o = open(job, f, c.in);
      EXPECT_EQ(o.failed, conversionstep::refused) << c.what;
      EXPECT_EQ(o.err, EBUSY) << c.what;
      EXPECT_EQ(o.refused, c.kind) << c.what;
      EXPECT_EQ(o.bytemp, c.bytemp) << c.what;
    }
    EXPECT_EQ(readfile("VEK.CON"), con) << c.what;
    EXPECT_EQ(readfile("plain"), data) << c.what;
    EXPECT_EQ(readfile("keyfile"), keytext) << c.what;
    EXPECT_EQ(listing(), before) << c.what;
  }
}

// Where VEK.CON does not exist yet, an output that would create it, by its
// name or through a link, is refused as well and leaves nothing: an empty
// VEK.CON would stop every later encipherment.
TEST_F(Sequence, RefusedOutputThatWouldCreateVekconLeavesNoVekcon) {
  writefile("plain", randombytes(300, 2));
  ASSERT_EQ(unlink("VEK.CON"), 0);
  ASSERT_EQ(symlink("VEK.CON", "conlink"), 0);
  const std::vector<std::string> before = listing();
  for (const char* out : {"VEK.CON", "conlink", "./VEK.CON"}) {
    for (const bool encipher : {true, false}) {
      conversionjob job = jobfor(encipher, out);
      conversionfiles f;
      const conversionoutcome o = open(job, f, "plain");
      EXPECT_EQ(o.failed, conversionstep::refused) << out;
      EXPECT_EQ(o.refused, refusal::con) << out;
      struct stat left;
      EXPECT_NE(lstat("VEK.CON", &left), 0) << out << ": VEK.CON was left behind";
      EXPECT_EQ(listing(), before) << out;
    }
  }
  // An output of another name is created as ever.
  conversionfiles f;
  EXPECT_TRUE(open(jobfor(false, "other"), f, "plain").ok());
  dropoutput(f);
  EXPECT_TRUE(std::filesystem::exists("other"));
}

// An output takes the job's permission bits less the umask, whether it is
// new, replaced through a temporary name, or written where a temporary of
// that name was left with a wider mode.
TEST_F(Sequence, OutputPermissions) {
  writefile("plain", randombytes(100, 5));
  const mode_t old = umask(022);
  const struct {
    const char* what;
    const char* out;
    const char* tmpname;
    mode_t perms;
    mode_t want;
  } cases[] = {
      {"new", "new", "", 0600, 0600},
      {"new, the umask applied", "wide", "", 0666, 0644},
      {"replaced", "old", "old.$$$", 0600, 0600},
      {"replaced through a temporary left open to all", "old", "left.$$$", 0640, 0640},
  };
  for (const auto& c : cases) {
    writefile("VEK.CON", con);
    st = keyed(key);
    writefile("old", std::string("old"));
    chmod("old", 0666);
    writefile("left.$$$", std::string("left"));
    chmod("left.$$$", 0666);
    conversionjob job = jobfor(true, c.out, c.tmpname);
    job.perms = c.perms;
    const conversionoutcome o = convert(job, "plain");
    EXPECT_TRUE(o.ok()) << c.what;
    struct stat sb;
    ASSERT_EQ(stat(c.out, &sb), 0) << c.what;
    EXPECT_EQ(sb.st_mode & 07777, c.want) << c.what;
  }
  umask(old);
}

struct progress {
  int started = 0;
  size_t written = 0;
  int blocks = 0;
};

void onstart(void* ctx) { static_cast<progress*>(ctx)->started++; }
void onwritten(void* ctx, size_t n) {
  progress& p = *static_cast<progress*>(ctx);
  // The keystream has started before the first block.
  EXPECT_EQ(p.started, 1);
  p.written += n;
  p.blocks++;
}

// Encipherment to a new file and back: the bytes of the reference, VEK.CON
// moved on, the keystream started once before the blocks, each block
// reported once written.
TEST_F(Sequence, EnciphersAndDeciphers) {
  const bytes data = randombytes(3 * blockbytes + 7, 2);
  writefile("plain", data);
  const enciphered want = encipherwith(key, con, data);
  progress p;
  conversionjob job = jobfor(true, "enc");
  job.ctx = &p;
  job.started = onstart;
  job.written = onwritten;
  const conversionoutcome e = convert(job, "plain");
  EXPECT_TRUE(e.ok()) << static_cast<int>(e.failed);
  EXPECT_EQ(e.bytes, static_cast<int64_t>(data.size()));
  EXPECT_EQ(p.started, 1);
  EXPECT_EQ(p.written, data.size());
  EXPECT_EQ(p.blocks, 4);
  EXPECT_EQ(readfile("enc"), want.file);
  EXPECT_EQ(readfile("VEK.CON"), want.next);

  st = keyed(key);
  const conversionoutcome d = convert(jobfor(false, "back"), "enc");
  EXPECT_TRUE(d.ok()) << static_cast<int>(d.failed);
  EXPECT_EQ(d.bytes, static_cast<int64_t>(data.size()));
  EXPECT_EQ(readfile("back"), data);
  EXPECT_EQ(readfile("VEK.CON"), want.next);
}

// The input named as the output converts through a temporary beside it,
// which takes the name only when complete; a failed run leaves the file as
// it was and no temporary behind.  The same holds through a temporary name
// the caller gives.
TEST_F(Sequence, InPlace) {
  const bytes data = randombytes(blockbytes + 100, 3);
  for (const char* tmpname : {"", "f.$$$"}) {
    writefile("VEK.CON", con);
    st = keyed(key);
    writefile("f", data);
    const conversionoutcome e = convert(jobfor(true, "f", tmpname), "f");
    EXPECT_TRUE(e.ok()) << tmpname;
    EXPECT_EQ(readfile("f"), encipherwith(key, con, data).file) << tmpname;
    EXPECT_EQ(listing(), std::vector<std::string>({"VEK.CON", "f"})) << tmpname;

    // Too short to decipher: the file stays, its temporary goes.
    writefile("f", std::string("short"));
    st = keyed(key);
    const conversionoutcome d = convert(jobfor(false, "f", tmpname), "f");
    EXPECT_EQ(d.failed, conversionstep::headread) << tmpname;
    EXPECT_EQ(d.err, 0) << tmpname;
    EXPECT_EQ(readfile("f"), bytes({'s', 'h', 'o', 'r', 't'})) << tmpname;
    EXPECT_EQ(listing(), std::vector<std::string>({"VEK.CON", "f"})) << tmpname;
  }
}

// A result under a name the user knows that cannot take the output's name
// stays under that name, no longer a temporary that the signal handlers
// remove; one under a name of the sequence's own is never left behind.
TEST_F(Sequence, ResultThatCannotTakeItsName) {
  const bytes data = randombytes(1000, 4);
  writefile("plain", data);
  ASSERT_EQ(mkdir("out", 0700), 0);
  writefile("out/inside", std::string("x"));
  const conversionoutcome o = convert(jobfor(true, "out", "out.$$$"), "plain");
  EXPECT_EQ(o.failed, conversionstep::place);
  EXPECT_NE(o.err, 0);
  tempremoveall();
  EXPECT_EQ(readfile("out.$$$"), encipherwith(key, con, data).file);
  EXPECT_EQ(readfile("VEK.CON"), encipherwith(key, con, data).next);
}

void outstillold(void*, size_t) { EXPECT_EQ(readfile("OUT.DAT"), bytes({'o', 'l', 'd'})); }

// An existing output replaced through a temporary name the caller gives:
// whatever stood under that name is emptied, the old output stays until the
// result is complete, and a link under the temporary name is never
// followed.  An output written directly is emptied before it is written.
TEST_F(Sequence, ReplacementThroughANamedTemporary) {
  const bytes data = randombytes(blockbytes + 9, 9);
  writefile("plain", data);
  writefile("OUT.DAT", std::string("old"));
  writefile("OUT.$$$.DAT", randombytes(3 * blockbytes, 10));
  conversionjob job = jobfor(true, "OUT.DAT", "OUT.$$$.DAT");
  job.written = outstillold;
  const conversionoutcome o = convert(job, "plain");
  EXPECT_TRUE(o.ok()) << static_cast<int>(o.failed);
  const enciphered want = encipherwith(key, con, data);
  EXPECT_EQ(readfile("OUT.DAT"), want.file);
  EXPECT_FALSE(exists("OUT.$$$.DAT"));

  ASSERT_EQ(symlink("ELSEWHERE", "OUT.$$$.DAT"), 0);
  const conversionoutcome l = convert(jobfor(true, "OUT.DAT", "OUT.$$$.DAT"), "plain");
  EXPECT_EQ(l.failed, conversionstep::outopen);
  EXPECT_EQ(l.err, ELOOP);
  EXPECT_FALSE(exists("ELSEWHERE"));
  EXPECT_EQ(readfile("OUT.DAT"), want.file);
  EXPECT_EQ(readfile("VEK.CON"), want.next) << "no block spent";

  writefile("direct", randombytes(5 * blockbytes, 11));
  st = keyed(key);
  const conversionoutcome d = convert(jobfor(false, "direct"), "OUT.DAT");
  EXPECT_TRUE(d.ok()) << static_cast<int>(d.failed);
  EXPECT_EQ(readfile("direct"), data);
}

// Failures at the first record: a write that fails after the claim leaves
// VEK.CON moved on; deciphering an input of the first record alone, or of
// less, converts nothing.
TEST_F(Sequence, FirstRecordFailures) {
  writefile("plain", randombytes(100, 5));
  const conversionoutcome w = convert(jobfor(true, "/dev/full"), "plain");
  EXPECT_EQ(w.failed, conversionstep::headwrite);
  EXPECT_EQ(w.err, ENOSPC);
  EXPECT_EQ(readfile("VEK.CON"), nextcon(key, con));

  struct shortcase {
    size_t size;
    conversionstep step;
  } cases[] = {{conbytes, conversionstep::headonly}, {conbytes - 1, conversionstep::headread}};
  for (const shortcase& c : cases) {
    writefile("enc", randombytes(c.size, 6));
    st = keyed(key);
    conversionjob job = jobfor(false, "back");
    job.limit = static_cast<int64_t>(c.size);
    const conversionoutcome d = convert(job, "enc");
    EXPECT_EQ(d.failed, c.step) << c.size;
    EXPECT_EQ(d.bytes, 0) << c.size;
    EXPECT_TRUE(readfile("back").empty()) << c.size;
  }
}

// The claim's fault comes through for the program to name, and nothing is
// written to the output.
TEST_F(Sequence, ClaimFailure) {
  writefile("plain", randombytes(100, 7));
  writefile("VEK.CON", randombytes(17, 8));
  conversionjob job = jobfor(true, "enc");
  job.exactcon = true;
  const conversionoutcome o = convert(job, "plain");
  EXPECT_EQ(o.failed, conversionstep::claim);
  EXPECT_EQ(o.con, confault::length);
  EXPECT_TRUE(readfile("enc").empty());
}

}  // namespace
