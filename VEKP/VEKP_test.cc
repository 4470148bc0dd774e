// VEKP as a process: statuses, messages, data and VEK.CON, each case in a
// fresh directory.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <set>

#include "testing/lockholder.h"
#include "testing/testrun.h"

using namespace testrun;

namespace {

const std::string vekp = VEKP_PATH;
const std::string key = "Sesame, open up";

class Vekp : public ::testing::Test, protected casedir {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { removeall(); }
  result vek(const std::vector<std::string>& args, const streams& io = {}) { return run(vekp, args, dir, io); }
  streams files(const std::string& in, const std::string& out) {
    streams io;
    io.in = in;
    io.out = out;
    return io;
  }
  bytes initialised() { return firstconfile(key); }
  // Starts VEKP with its standard input a pipe that stays open, so that it
  // waits with its key prepared; writeend gets the pipe's write end.
  pid_t spawnwaiting(const std::vector<std::string>& args, streams io, int& writeend) {
    int p[2];
    if (pipe(p) != 0) abort();
    fcntl(p[1], F_SETFD, FD_CLOEXEC);
    io.infd = p[0];
    pid_t pid = spawn(vekp, args, dir, io);
    close(p[0]);
    writeend = p[1];
    return pid;
  }
};

TEST_F(Vekp, NoArgumentGivesBannerAndUsage) {
  result r = vek({}, files("/dev/null", outside("out")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\nVEKP - VEK system for enciphering data through pipes\n"
            "Version 6.00, 1992-11-15, 1400 hours\n"
            "Copyright (C) the VEK developers\n\n"
            "usage: VEKP key [D/I] [<infile] [>outfile]\n"
            "  D = Decipher\n"
            "  I = Init VEK.CON file using key and exit\n"
            "  default = Encipher and update VEK.CON file\n");
  EXPECT_TRUE(readfile(outside("out")).empty());
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(Vekp, InitModeWritesANewBlockAndReadsNothing) {
  std::set<bytes> made;
  for (const char* mode : {"I", "i", "Init", "iNIT"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(at("VEK.CON"));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abc", 3), 3);
    close(p[1]);
    streams io;
    io.infd = p[0];
    io.out = outside("out");
    result r = vek({key, mode}, io);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Continuation file VEK.CON updated\n");
    EXPECT_EQ(readfile(at("VEK.CON")).size(), conbytes);
    made.insert(readfile(at("VEK.CON")));
    EXPECT_TRUE(readfile(outside("out")).empty());
    char left[4] = {};
    EXPECT_EQ(read(p[0], left, 4), 3) << "mode I must not read standard input";
    close(p[0]);
  }
  EXPECT_EQ(made.size(), 4u) << "each initialisation starts a chain of its own";
  EXPECT_EQ(made.count(firstcon(key)), 0u) << "the key's own first block tells of the key";
  // An existing VEK.CON of any length is replaced by exactly one block.
  writefile(at("VEK.CON"), randombytes(40, 1));
  EXPECT_EQ(vek({key, "I"}).status, 4);
  EXPECT_EQ(readfile(at("VEK.CON")).size(), conbytes);
}

// One key initialised in two directories, and once more in the first:
// three chains that share no block, none of them the key's first block,
// and each encipherment starts from the block found and leaves the next.
TEST_F(Vekp, InitModeStartsAChainOfItsOwnInEveryDirectory) {
  const std::string other = outside("b");
  mkdir(other.c_str(), 0755);
  bytes data = randombytes(40000, 7);
  writefile(outside("plain"), data);
  std::vector<bytes> starts, bodies;
  for (const std::string& d : {dir, other, dir}) {
    ASSERT_EQ(run(vekp, {key, "I"}, d).status, 4);
    const bytes con = readfile(d + "/VEK.CON");
    ASSERT_EQ(con.size(), conbytes);
    EXPECT_NE(con, firstcon(key));
    for (const bytes& b : starts) EXPECT_NE(con, b);
    starts.push_back(con);
    ASSERT_EQ(run(vekp, {key}, d, files(outside("plain"), outside("enc"))).status, 0);
    const enciphered e = encipherwith(key, con, data);
    const bytes enc = readfile(outside("enc"));
    EXPECT_TRUE(enc == e.file) << "enciphered from the block found";
    EXPECT_EQ(readfile(d + "/VEK.CON"), e.next);
    for (const bytes& b : bodies) EXPECT_FALSE(std::equal(enc.begin() + 18, enc.begin() + 82, b.begin() + 18)) << "a keystream served twice";
    bodies.push_back(enc);
    ASSERT_EQ(run(vekp, {key, "D"}, d, files(outside("enc"), outside("dec"))).status, 0);
    EXPECT_TRUE(readfile(outside("dec")) == data);
  }
}

// Only the first character of the mode counts: I or i initialises, D or d
// deciphers, anything else (or nothing) enciphers.
TEST_F(Vekp, ModeByFirstCharacter) {
  bytes data = randombytes(1000, 2);
  writefile(outside("plain"), data);
  for (const char* mode : {"", "E", "x", "encipher", "Di"}) {
    SCOPED_TRACE(mode);
    bytes con = initialised();
    std::vector<std::string> args{key};
    if (*mode) args.push_back(mode);
    if (std::string(mode) == "Di") {
      writefile(outside("enc"), encipherwith(key, con, data).file);
      result r = vek(args, files(outside("enc"), outside("out")));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "\nDecipher\nreturn = 0\n");
      EXPECT_EQ(readfile(outside("out")), data);
      EXPECT_EQ(readfile(at("VEK.CON")), con);
      continue;
    }
    result r = vek(args, files(outside("plain"), outside("out")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\nEncipher\nreturn = 0\n");
    enciphered e = encipherwith(key, con, data);
    EXPECT_EQ(readfile(outside("out")), e.file);
    EXPECT_EQ(readfile(at("VEK.CON")), e.next);
  }
}

// Encipher then decipher across the block boundary: the output is the
// cipher core's, VEK.CON moves to the next block, deciphering restores the
// input and leaves VEK.CON alone.
TEST_F(Vekp, RoundTripAcrossBlockSizes) {
  for (size_t n : {0, 1, 17, 18, 16383, 16384, 16385, 32769, 3 * 1024 * 1024 + 7}) {
    SCOPED_TRACE(n);
    bytes con = initialised();
    bytes data = randombytes(n, static_cast<uint32_t>(n));
    writefile(outside("plain"), data);
    result r = vek({key}, files(outside("plain"), outside("enc")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "\nEncipher\nreturn = 0\n");
    bytes enc = readfile(outside("enc"));
    enciphered e = encipherwith(key, con, data);
    ASSERT_EQ(enc.size(), n + conbytes);
    EXPECT_TRUE(enc == e.file);
    EXPECT_EQ(readfile(at("VEK.CON")), e.next);
    EXPECT_NE(e.next, con);

    result d = vek({key, "D"}, files(outside("enc"), outside("dec")));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "\nDecipher\nreturn = 0\n");
    EXPECT_TRUE(readfile(outside("dec")) == data);
    EXPECT_EQ(readfile(at("VEK.CON")), e.next);
  }
}

TEST_F(Vekp, WrongKeyDoesNotDecipher) {
  bytes con = initialised();
  bytes data = randombytes(5000, 3);
  writefile(outside("enc"), encipherwith(key, con, data).file);
  ASSERT_EQ(vek({"Sesame, open up!", "D"}, files(outside("enc"), outside("dec"))).status, 0);
  bytes dec = readfile(outside("dec"));
  ASSERT_EQ(dec.size(), data.size());
  EXPECT_NE(dec, data);
}

TEST_F(Vekp, TwoEnciphermentsFollowTheChain) {
  bytes con = initialised();
  bytes a = randombytes(300, 4), b = randombytes(300, 4);
  writefile(outside("a"), a);
  writefile(outside("b"), b);
  ASSERT_EQ(vek({key}, files(outside("a"), outside("ea"))).status, 0);
  ASSERT_EQ(vek({key}, files(outside("b"), outside("eb"))).status, 0);
  bytes ea = readfile(outside("ea")), eb = readfile(outside("eb"));
  enciphered first = encipherwith(key, con, a);
  enciphered second = encipherwith(key, first.next, b);
  EXPECT_EQ(ea, first.file);
  EXPECT_EQ(eb, second.file);
  EXPECT_NE(bytes(ea.begin(), ea.begin() + 18), bytes(eb.begin(), eb.begin() + 18));
  // Same plain text, different keystreams.
  EXPECT_NE(bytes(ea.begin() + 18, ea.end()), bytes(eb.begin() + 18, eb.end()));
  EXPECT_EQ(readfile(at("VEK.CON")), second.next);
}

TEST_F(Vekp, DecipheringNeedsNoContinuationFile) {
  bytes con = firstcon(key);
  bytes data = randombytes(20000, 5);
  writefile(outside("enc"), encipherwith(key, con, data).file);
  result r = vek({key, "d"}, files(outside("enc"), outside("dec")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(outside("dec")), data);
  EXPECT_EQ(listing(), std::vector<std::string>{}) << "deciphering must create neither VEK.CON nor its lock";
}

TEST_F(Vekp, LongerContinuationFileIsAcceptedAndCutTo18) {
  bytes con = firstcon(key);
  writefile(at("VEK.CON"), concat(con, randombytes(100, 6)));
  bytes data = randombytes(100, 7);
  writefile(outside("plain"), data);
  ASSERT_EQ(vek({key}, files(outside("plain"), outside("enc"))).status, 0);
  enciphered e = encipherwith(key, con, data);
  EXPECT_EQ(readfile(outside("enc")), e.file);
  EXPECT_EQ(readfile(at("VEK.CON")), e.next);
}

// Each status that can happen before the block loop, with its message and
// what it leaves behind.
TEST_F(Vekp, EncipherWithoutContinuationFileIsStatus7) {
  writefile(outside("plain"), randombytes(10, 8));
  result r = vek({key}, files(outside("plain"), outside("enc")));
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "VEKP: cannot open VEK.CON, error no. 2\n");
  EXPECT_TRUE(readfile(outside("enc")).empty());
  EXPECT_FALSE(exists(at("VEK.CON")));
}

TEST_F(Vekp, ShortContinuationFileIsStatus8) {
  for (size_t n : {0, 1, 17}) {
    SCOPED_TRACE(n);
    bytes shortcon = randombytes(n, 9);
    writefile(at("VEK.CON"), shortcon);
    result r = vek({key}, files("/dev/null", outside("enc")));
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "VEKP: cannot read VEK.CON, error no. 0\n");
    EXPECT_TRUE(readfile(outside("enc")).empty());
    EXPECT_EQ(readfile(at("VEK.CON")), shortcon);
  }
}

TEST_F(Vekp, FirstRecordWriteFailureIsStatus9) {
  bytes con = initialised();
  result r = vek({key}, files("/dev/null", "/dev/full"));
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "VEKP: write error no. 28\n");
  // The block was claimed before the write: it is spent all the same.
  EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con));
}

TEST_F(Vekp, ShortEncipheredInputIsStatus10) {
  for (size_t n : {0, 1, 17}) {
    SCOPED_TRACE(n);
    writefile(outside("enc"), randombytes(n, 10));
    result r = vek({key, "D"}, files(outside("enc"), outside("dec")));
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "VEKP: read error no. 0\n");
    EXPECT_TRUE(readfile(outside("dec")).empty());
  }
  writefile(outside("enc"), randombytes(18, 11));
  result r = vek({key, "D"}, files(outside("enc"), outside("dec")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\nDecipher\nreturn = 0\n");
  EXPECT_TRUE(readfile(outside("dec")).empty());
}

// A directory as standard input is no input: the read error of the mode,
// before VEK.CON is claimed or a byte is written.
TEST_F(Vekp, ReadFailureOfStandardInput) {
  result d = vek({key, "D"}, files(base, outside("dec")));
  EXPECT_EQ(d.status, 10);
  EXPECT_EQ(d.err, "VEKP: read error no. 21\n");

  bytes con = initialised();
  result e = vek({key}, files(base, outside("enc")));
  EXPECT_EQ(e.status, 11);
  EXPECT_EQ(e.err, "VEKP: read error no. 21\nreturn = 11\n");
  EXPECT_TRUE(readfile(outside("enc")).empty());
  EXPECT_EQ(readfile(at("VEK.CON")), con);
}

TEST_F(Vekp, BlockWriteFailureIsStatus2) {
  bytes con = initialised();
  bytes data = randombytes(40000, 12);
  writefile(outside("enc"), encipherwith(key, con, data).file);
  result r = vek({key, "D"}, files(outside("enc"), "/dev/full"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "\nDecipher\nVEKP: write error no. 28\n");
}

// A reader that goes away: the write fails with EPIPE instead of the
// command dying of the signal or reporting success.
TEST_F(Vekp, ReaderGoneIsWriteError) {
  bytes con = initialised();
  bytes data = randombytes(1 << 20, 13);
  writefile(outside("plain"), data);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[0], F_SETFD, FD_CLOEXEC);
  streams io;
  io.in = outside("plain");
  io.out = "/dev/fd/" + std::to_string(p[1]);
  pid_t pid = spawn(vekp, {key}, dir, io);
  close(p[1]);
  uint8_t head[conbytes];
  size_t got = 0;
  while (got < conbytes) {
    ssize_t n = read(p[0], head + got, conbytes - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  close(p[0]);
  result r = testrun::finish(pid, dir);
  EXPECT_EQ(bytes(head, head + conbytes), con);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "\nEncipher\nVEKP: write error no. 32\n");
  EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con));
}

// A directory this process may not write: VEK.CON can be read and the
// directory locked, but no new VEK.CON can be created.  The claim fails
// before any output, with the status of a failed update.
TEST_F(Vekp, ContinuationFileCannotBeCreated) {
  if (geteuid() == 0 && !othersreach(std::filesystem::path(base).parent_path()))
    GTEST_SKIP() << "runs the command as the user nobody, who cannot reach " << base
                 << "; set TMPDIR to a folder that everyone may enter";
  bytes con = initialised();
  chmod(at("VEK.CON").c_str(), 0644);
  chmod(dir.c_str(), 0555);
  bytes data = randombytes(100, 14);
  writefile(outside("plain"), data);
  chmod(base.c_str(), 0755);

  streams io = files(outside("plain"), outside("enc"));
  io.unprivileged = true;
  result r = vek({key}, io);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, "VEKP: cannot open VEK.CON, error no. 13\nreturn = 12\n");
  EXPECT_TRUE(readfile(outside("enc")).empty());
  EXPECT_EQ(readfile(at("VEK.CON")), con);

  result i = vek({key, "I"}, io);
  EXPECT_EQ(i.status, 2);
  EXPECT_EQ(i.err, "VEKP: cannot open VEK.CON, error no. 13\n");
  EXPECT_EQ(readfile(at("VEK.CON")), con);
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});

  // A directory that may not be read cannot be locked: refused before
  // anything is written.
  chmod(dir.c_str(), 0311);
  result e = vek({key}, io);
  EXPECT_EQ(e.status, 7);
  EXPECT_EQ(e.err, "VEKP: cannot open VEK.CON, error no. 13\n");
  EXPECT_TRUE(readfile(outside("enc")).empty());
  i = vek({key, "I"}, io);
  EXPECT_EQ(i.status, 2);
  EXPECT_EQ(i.err, "VEKP: cannot open VEK.CON, error no. 13\n");
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(readfile(at("VEK.CON")), con);
}

// A directory on a small tmpfs that is full: the new VEK.CON cannot be
// written, and the old one survives whole with no temporary file left.
TEST_F(Vekp, FullDiskKeepsOldContinuationFile) {
  if (!canmounttmpfs()) GTEST_SKIP() << "needs root and a private mount namespace for a small tmpfs";
  bytes con = initialised();
  bytes data = randombytes(5000, 15);
  writefile(outside("plain"), data);
  for (const char* mode : {"E", "I"}) {
    SCOPED_TRACE(mode);
    std::string script =
        "unshare -m sh -c '"
        "mount -t tmpfs -o size=64k tmpfs " + dir + " && cp " + outside("VEK.CON.keep") + " " + at("VEK.CON") +
        " && cd " + dir + " && (dd if=/dev/zero of=fill bs=1k 2>/dev/null; true) && " + vekp + " \"" + key +
        "\" " + mode + " <" + outside("plain") + " >" + outside("enc") + " 2>" + outside("err") + "; echo $? >" +
        outside("status") + "; cp VEK.CON " + outside("VEK.CON.after") + "; ls -A >" + outside("ls") + "'";
    writefile(outside("VEK.CON.keep"), con);
    ASSERT_EQ(shell(script), 0);
    bytes st = readfile(outside("status")), err = readfile(outside("err")), ls = readfile(outside("ls"));
    std::string errs(err.begin(), err.end());
    if (std::string(mode) == "E") {
      EXPECT_EQ(std::string(st.begin(), st.end()), "13\n");
      EXPECT_EQ(errs, "VEKP: cannot write VEK.CON, error no. 28\nreturn = 13\n");
      EXPECT_TRUE(readfile(outside("enc")).empty());
    } else {
      EXPECT_EQ(std::string(st.begin(), st.end()), "3\n");
      EXPECT_EQ(errs, "VEKP: cannot write VEK.CON, error no. 28\n");
    }
    EXPECT_EQ(readfile(outside("VEK.CON.after")), con);
    EXPECT_EQ(std::string(ls.begin(), ls.end()), "VEK.CON\nfill\n");
  }
}

// A key text given as the argument is wiped from the command line that
// other processes see; a key file's name stays.
TEST_F(Vekp, KeyArgumentWipedKeyFileNameKept) {
  initialised();
  writefile(at("keyfile"), key + "\n");
  for (const std::string& arg : {key, std::string("keyfile")}) {
    SCOPED_TRACE(arg);
    int writeend = -1;
    streams io;
    io.out = outside("enc");
    pid_t pid = spawnwaiting({arg}, io, writeend);
    ASSERT_TRUE(waitfor([&] { return errorstream(dir) == "\nEncipher\n"; }));
    bytes cmdline = readfile("/proc/" + std::to_string(pid) + "/cmdline");
    close(writeend);
    result r = testrun::finish(pid, dir);
    EXPECT_EQ(r.status, 0);
    std::string exe0 = vekp + std::string(1, '\0');
    bytes expect(exe0.begin(), exe0.end());
    if (arg == key)
      expect.insert(expect.end(), arg.size() + 1, 0);
    else
      expect.insert(expect.end(), arg.c_str(), arg.c_str() + arg.size() + 1);
    EXPECT_EQ(cmdline, expect);
  }
}

// A key file reads as a DOS text file: its first line, without CR LF or
// LF, up to a 0x1A or a zero byte, at most 255 characters.
TEST_F(Vekp, KeyFileVariants) {
  std::string longline(300, 'k');
  for (size_t i = 0; i < longline.size(); i++) longline[i] = static_cast<char>('!' + i % 90);
  struct keycase {
    std::string content, keytext;
  } cases[] = {
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {"secret", "secret"},
      {"secret\nsecond line\n", "secret"},
      {"secret\r\nsecond\r\n", "secret"},
      {"", ""},
      {"\n", ""},
      {"\r\n", ""},
      {std::string("sec\0ret\n", 8), "sec"},
      {"secret\x1a" "after", "secret"},
      {"se\rcret\n", "se\rcret"},
      {longline + "\n", longline.substr(0, 255)},
      {longline.substr(0, 255) + "\r\n", longline.substr(0, 255)},
      {longline.substr(0, 254) + "\r\n", longline.substr(0, 254)},
  };
  bytes plain = randombytes(100, 15);
  writefile(outside("plain"), plain);
  for (const keycase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    writefile(at("key.txt"), c.content);
    bytes con = initialised();
    result r = vek({"key.txt"}, files(outside("plain"), outside("enc")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(outside("enc")), encipherwith(c.keytext, con, plain).file);
  }
  // The same key as text and as file encipher alike.
  writefile(at("key.txt"), "secret\r\n");
  ASSERT_EQ(vek({"secret", "I"}).status, 4);
  bytes con = readfile(at("VEK.CON"));
  bytes data = randombytes(777, 16);
  writefile(outside("plain"), data);
  ASSERT_EQ(vek({"key.txt"}, files(outside("plain"), outside("enc"))).status, 0);
  EXPECT_EQ(readfile(outside("enc")), encipherwith("secret", con, data).file);
  // A directory is not a key file: its name is the key text.
  mkdir(at("sub").c_str(), 0755);
  con = initialised();
  ASSERT_EQ(vek({"sub"}, files(outside("plain"), outside("enc"))).status, 0);
  EXPECT_EQ(readfile(outside("enc")), encipherwith("sub", con, data).file);
}

// A pipe that delivers odd-sized pieces with pauses gives the same output
// as a file.
TEST_F(Vekp, OddPiecesFromAPipe) {
  bytes con = initialised();
  bytes data = randombytes(200003, 17);
  std::vector<size_t> pieces{1, 7, 4093, 16385, 3, 65536, 2, 9, 16383};
  result r = runpieces(vekp, {key}, dir, data, pieces, outside("enc"));
  ASSERT_EQ(r.status, 0) << r.err;
  enciphered e = encipherwith(key, con, data);
  EXPECT_TRUE(readfile(outside("enc")) == e.file);
  EXPECT_EQ(readfile(at("VEK.CON")), e.next);

  result d = runpieces(vekp, {key, "D"}, dir, e.file, {5, 11, 1, 16384, 13}, outside("dec"));
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(readfile(outside("dec")) == data);
}

// Sixteen encipherments started at once take the first sixteen blocks of
// the chain, one each, and VEK.CON ends at the seventeenth.
TEST_F(Vekp, ConcurrentEnciphermentsTakeConsecutiveBlocks) {
  const int n = 16;
  bytes con = initialised();
  std::vector<bytes> inputs;
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    inputs.push_back(randombytes(20000 + 997 * static_cast<size_t>(i), 100 + static_cast<uint32_t>(i)));
    writefile(outside("in" + std::to_string(i)), inputs.back());
  }
  for (int i = 0; i < n; i++) {
    streams io = files(outside("in" + std::to_string(i)), outside("out" + std::to_string(i)));
    io.err = outside("err" + std::to_string(i));
    pids.push_back(spawn(vekp, {key}, dir, io));
  }
  for (int i = 0; i < n; i++) {
    result r = testrun::finish(pids[static_cast<size_t>(i)], dir, 120000, outside("err" + std::to_string(i)));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::vector<bytes> outputs;
  for (int i = 0; i < n; i++) outputs.push_back(readfile(outside("out" + std::to_string(i))));
  // Follow the chain: each block must head exactly one output, which is
  // that input enciphered from it; the encipherment gives the next block.
  std::set<int> used;
  bytes block = con;
  for (int k = 0; k < n; k++) {
    SCOPED_TRACE(k);
    int found = -1;
    for (int i = 0; i < n; i++)
      if (outputs[static_cast<size_t>(i)].size() >= conbytes &&
          std::equal(block.begin(), block.end(), outputs[static_cast<size_t>(i)].begin())) {
        EXPECT_EQ(found, -1) << "two encipherments started from one block";
        found = i;
      }
    ASSERT_NE(found, -1) << "block " << k << " of the chain heads no output";
    used.insert(found);
    enciphered e = encipherwith(key, block, inputs[static_cast<size_t>(found)]);
    EXPECT_TRUE(outputs[static_cast<size_t>(found)] == e.file);
    block = e.next;
  }
  EXPECT_EQ(used.size(), static_cast<size_t>(n));
  EXPECT_EQ(readfile(at("VEK.CON")), block);
  EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"});
}

// The lock is held only for the claim: an encipherment that waits for
// its input holds none, and a killed one has spent its block, so the next
// one starts from the block after it.
TEST_F(Vekp, LockIsNotHeldWhileStreaming) {
  bytes con = initialised();
  int writeend = -1;
  streams io;
  io.out = outside("partial");
  pid_t holder = spawnwaiting({key}, io, writeend);
  ASSERT_TRUE(waitfor([&] { return errorstream(dir) == "\nEncipher\n"; }));
  EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con)) << "claimed before the first record";
  int lf = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lf, 0);
  EXPECT_EQ(flock(lf, LOCK_EX | LOCK_NB), 0) << "free while the stream waits";
  flock(lf, LOCK_UN);
  close(lf);
  // Whole blocks reach the output; the rest waits for more input.
  bytes part = randombytes(40000, 21);
  ASSERT_EQ(write(writeend, part.data(), part.size()), 40000);
  ASSERT_TRUE(waitfor([&] { return readfile(outside("partial")).size() == 2 * blockbytes + conbytes; }, 20000));
  kill(holder, SIGKILL);
  result killed = testrun::finish(holder, dir);
  close(writeend);
  EXPECT_EQ(killed.status, 128 + SIGKILL);

  bytes data = randombytes(999, 18);
  writefile(outside("plain"), data);
  result r = run(vekp, {key}, dir, files(outside("plain"), outside("enc")), 20000);
  EXPECT_EQ(r.status, 0) << r.err;
  enciphered e = encipherwith(key, nextcon(key, con), data);
  EXPECT_EQ(readfile(outside("enc")), e.file);
  EXPECT_EQ(readfile(at("VEK.CON")), e.next);
}

// A claim waits for whoever holds the lock instead of failing, says so
// once after about a second, and goes on when a holder that dies releases
// it.
TEST_F(Vekp, ClaimWaitsForTheLock) {
  bytes con = initialised();
  vektest::lockholder locker(dir);
  bytes data = randombytes(50, 19);
  writefile(outside("plain"), data);
  const std::string notice = "waiting for VEK.CON, in use by another program\n";
  const auto started = std::chrono::steady_clock::now();
  pid_t waiter = spawn(vekp, {key}, dir, files(outside("plain"), outside("enc")));
  ASSERT_TRUE(waitfor([&] { return errorstream(dir) == notice; })) << errorstream(dir);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900)) << "said at once";
  int ws = 0;
  EXPECT_EQ(waitpid(waiter, &ws, WNOHANG), 0) << "the run must wait for the lock";
  EXPECT_TRUE(readfile(outside("enc")).empty()) << "nothing written before the claim";
  locker.release();
  result r = testrun::finish(waiter, dir, 20000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, notice + "\nEncipher\nreturn = 0\n");
  enciphered e = encipherwith(key, con, data);
  EXPECT_EQ(readfile(outside("enc")), e.file);
  EXPECT_EQ(readfile(at("VEK.CON")), e.next);
}

// Two encipherments in one directory stand in one pipe: the second claims
// its block while the first is still streaming.
TEST_F(Vekp, PipeChainInOneDirectory) {
  bytes con = initialised();
  bytes data = randombytes(3 << 20, 22);
  writefile(outside("plain"), data);
  ASSERT_EQ(shell("cd " + dir + " && " + vekp + " 'first key' <" + outside("plain") + " 2>/dev/null | " + vekp +
                  " '" + key + "' >" + outside("enc") + " 2>/dev/null"),
            0);
  bytes enc = readfile(outside("enc"));
  ASSERT_EQ(enc.size(), data.size() + 2 * conbytes);
  ASSERT_EQ(run(vekp, {key, "D"}, dir, files(outside("enc"), outside("mid"))).status, 0);
  ASSERT_EQ(run(vekp, {"first key", "D"}, dir, files(outside("mid"), outside("back"))).status, 0);
  EXPECT_TRUE(readfile(outside("back")) == data);
  // Whichever claimed first took con, the other the block after it.
  bytes outer(enc.begin(), enc.begin() + conbytes), inner = readfile(outside("mid"));
  inner.resize(conbytes);
  if (outer == con) {
    EXPECT_EQ(inner, nextcon(key, con));
    EXPECT_EQ(readfile(at("VEK.CON")), nextcon("first key", inner));
  } else {
    EXPECT_EQ(inner, con);
    EXPECT_EQ(outer, nextcon("first key", con));
    EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, outer));
  }
}

// An encipherment killed at any moment: the next one never starts from a
// block that an output so far starts with, VEK.CON is a whole block, and
// the signals that can be caught leave no temporary file behind.
TEST_F(Vekp, KilledAtAnyMomentNeverReusesABlock) {
  initialised();
  bytes data = randombytes(6 << 20, 40);
  writefile(outside("plain"), data);
  headledger ledger;
  double whole = timed([&] { ASSERT_EQ(vek({key}, files(outside("plain"), outside("timing"))).status, 0); });
  ASSERT_TRUE(ledger.note(outside("timing")));
  int n = 0, ended = 0;
  for (int sig : {SIGKILL, SIGINT, SIGTERM})
    for (double moment : killmoments) {
      SCOPED_TRACE(testing::Message() << strsignal(sig) << " at " << moment);
      const std::string out = outside("out" + std::to_string(n++));
      pid_t pid = spawn(vekp, {key}, dir, files(outside("plain"), out));
      result r = killedat(pid, moment, whole, sig, dir);
      if (r.status == 128 + sig) ended++;
      bytes con = readfile(at("VEK.CON"));
      ASSERT_EQ(con.size(), conbytes);
      EXPECT_TRUE(ledger.note(out)) << "the output starts with a block used before";
      EXPECT_FALSE(ledger.seen(con)) << "VEK.CON holds a block that an output starts with";
      for (const std::string& name : listing()) {
        if (!name.ends_with(".tmp")) continue;
        EXPECT_EQ(sig, SIGKILL) << name << " left behind";
        std::filesystem::remove(at(name));
      }
    }
  EXPECT_GT(ended, 0) << "no run was ended by its signal";
  ASSERT_EQ(vek({key}, files(outside("plain"), outside("last"))).status, 0);
  EXPECT_TRUE(ledger.note(outside("last")));
}

// Mode I where VEK.CON is a directory: VEK.CON cannot be created.
TEST_F(Vekp, InitModeWithADirectoryAsContinuationFile) {
  ASSERT_EQ(mkdir(at("VEK.CON").c_str(), 0755), 0);
  result r = vek({key, "I"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "VEKP: cannot open VEK.CON, error no. 21\n");
  EXPECT_TRUE(std::filesystem::is_directory(at("VEK.CON")));
}

const char* const vekpbanner =
    "\nVEKP - VEK system for enciphering data through pipes\n"
    "Version 6.00, 1992-11-15, 1400 hours\n"
    "Copyright (C) the VEK developers\n\n";
const char* const vekpusage =
    "usage: VEKP key [D/I] [<infile] [>outfile]\n"
    "  D = Decipher\n"
    "  I = Init VEK.CON file using key and exit\n"
    "  default = Encipher and update VEK.CON file\n";

// A run in a careless or hostile setting: closed standard descriptors, a
// file-size limit, help asked for as a Unix command would be, keys from
// pipes and FIFOs and from a key file that cannot be read.  Each case
// starts from a fresh directory with VEK.CON at the key's first block and
// the plain data in "plain" beside it.
TEST_F(Vekp, HostileEnvironment) {
  const bytes data = randombytes(100000, 30);
  bytes con;
  casehelper h;
  const std::vector<hostilecase> cases = {
      {"standard input closed, enciphering", {key},
       [&](streams& io) { io.closed = {0}; }, 11, "\nEncipher\nVEKP: read error no. 9\nreturn = 11\n",
       [&] {
         EXPECT_EQ(readfile(outside("out")), con);
         EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con));
       }},
      {"standard input closed, deciphering", {key, "D"},
       [&](streams& io) { io.closed = {0}; }, 10, "VEKP: read error no. 9\n",
       [&] { EXPECT_TRUE(readfile(outside("out")).empty()); }},
      {"standard output closed, enciphering", {key},
       [&](streams& io) { io.closed = {1}; }, 9, "VEKP: write error no. 9\n",
       [&] {
         EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con));
         EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"}) << "a file of the run took the output";
       }},
      {"standard output closed, deciphering", {key, "D"},
       [&](streams& io) {
         writefile(outside("enc"), encipherwith(key, con, data).file);
         io.in = outside("enc");
         io.closed = {1};
       },
       2, "\nDecipher\nVEKP: write error no. 9\n", [] {}},
      {"error stream closed", {key},
       [&](streams& io) { io.closed = {2}; }, 0, "",
       [&] {
         enciphered e = encipherwith(key, con, data);
         EXPECT_TRUE(readfile(outside("out")) == e.file);
         EXPECT_EQ(readfile(at("VEK.CON")), e.next);
         EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"}) << "a file of the run took the messages";
       }},
      {"file-size limit", {key},
       [&](streams& io) { io.filelimit = 20000; }, 2, "\nEncipher\nVEKP: write error no. 27\n",
       [&] {
         bytes out = readfile(outside("out"));
         bytes whole = encipherwith(key, con, data).file;
         ASSERT_EQ(out.size(), 20000u);
         EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin()));
         EXPECT_EQ(readfile(at("VEK.CON")), nextcon(key, con));
       }},
      {"--help", {"--help"}, [](streams&) {}, 1, std::string(vekpbanner) + vekpusage,
       [&] { EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"}); }},
      {"-h", {"-h"}, [](streams&) {}, 1, std::string(vekpbanner) + vekpusage,
       [&] { EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"}); }},
      {"--version", {"--version"}, [](streams&) {}, 0, vekpbanner,
       [&] { EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"}); }},
      {"--help with a mode is a key", {"--help", "D"},
       [&](streams& io) {
         writefile(outside("enc"), encipherwith("--help", con, data).file);
         io.in = outside("enc");
       },
       0, "\nDecipher\nreturn = 0\n", [&] { EXPECT_TRUE(readfile(outside("out")) == data); }},
      {"--help from a key file", {"kf"},
       [&](streams&) { writefile(at("kf"), std::string("--help\r\n")); }, 0, "\nEncipher\nreturn = 0\n",
       [&] { EXPECT_TRUE(readfile(outside("out")) == encipherwith("--help", con, data).file); }},
      {"key from a FIFO that stays open", {"kfifo"},
       [&](streams&) { h.feedfifo(at("kfifo"), "fifo key\nmore to come"); }, 0, "\nEncipher\nreturn = 0\n",
       [&] { EXPECT_TRUE(readfile(outside("out")) == encipherwith("fifo key", con, data).file); }},
  };
  runhostile(vekp, *this, h, cases, [&] {
    con = initialised();
    writefile(outside("plain"), data);
    return files(outside("plain"), outside("out"));
  });
}

// The key and data in one pipe, as "VEKP /dev/stdin" reads them: the key
// is taken at its line end, while the writer still waits to send the data,
// and not a byte of the data is lost to it.
TEST_F(Vekp, KeyLineFromThePipeOfTheData) {
  bytes con = initialised();
  bytes data = randombytes(70000, 31);
  result r = runpieces(vekp, {"/dev/stdin"}, dir, concat(bytes{'k', 'e', 'y', '\n'}, data), {4, 3, 65536},
                       outside("enc"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readfile(outside("enc")) == encipherwith("key", con, data).file);
}

// Short of memory wherever it runs out: under every address-space limit
// of the band where the program starts but its allocations fail, the run
// is complete, or ends with the memory status before anything is written
// or VEK.CON moves on.  Such a limit fails every allocation past it, the
// library's own included (a nothrow new that throws inside, the exception
// it would throw), which no failure of one injected call shows.
TEST_F(Vekp, MemoryShortAtAnyLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's run-time needs far more address space";
#endif
  const bytes data = randombytes(100000, 61);
  writefile(outside("plain"), data);
  initialised();
  const std::vector<long long> limits = memorylimits(vekp, dir);
  ASSERT_FALSE(limits.empty());
  int shortruns = 0, wholeruns = 0;
  for (long long limit : limits) {
    SCOPED_TRACE(std::to_string(limit / 1024) + " KiB");
    const bytes con = readfile(at("VEK.CON"));
    streams io = files(outside("plain"), outside("enc"));
    io.addresslimit = limit;
    result r = vek({key}, io);
    if (r.status == 127) continue;  // not started
    if (r.status == 0) {
      wholeruns++;
      const enciphered e = encipherwith(key, con, data);
      EXPECT_TRUE(readfile(outside("enc")) == e.file);
      EXPECT_EQ(readfile(at("VEK.CON")), e.next);
    } else {
      shortruns++;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "VEKP: not enough memory\n");
      EXPECT_TRUE(readfile(outside("enc")).empty());
      EXPECT_EQ(readfile(at("VEK.CON")), con);
    }
    ASSERT_FALSE(HasFailure()) << "status " << r.status << ", said \"" << r.err << "\"";
  }
  EXPECT_GT(shortruns, 0) << "no limit was short of memory";
  EXPECT_GT(wholeruns, 0);
}

// Standard input named as the key file, when it is a file: the key is its
// first line, and the data what follows the line, not the file from its
// start again.  Every name of standard input does it.
TEST_F(Vekp, KeyLineFromAFileOnStandardInput) {
  bytes data = randombytes(40000, 32);
  writefile(outside("in"), concat(bytes{'k', 'e', 'y', '\r', '\n'}, data));
  symlink("/dev/stdin", at("stdin").c_str());
  for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "stdin"}) {
    SCOPED_TRACE(name);
    bytes con = initialised();
    result r = vek({name}, files(outside("in"), outside("enc")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readfile(outside("enc")) == encipherwith("key", con, data).file);
  }
  // The same file redirected and named by its own name is still read
  // twice, as two files would be.
  bytes con = initialised();
  result r = vek({outside("in")}, files(outside("in"), outside("enc")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readfile(outside("enc")) == encipherwith("key", con, readfile(outside("in"))).file);
}

// A key file that exists but cannot be read is never taken as the key
// text: the run ends before VEK.CON or the output is touched.  Run as a
// user without the right to read it.
TEST_F(Vekp, UnreadableKeyFileIsReadError) {
  if (!canrununprivileged()) GTEST_SKIP() << "running as root and no user nobody to run as";
  bytes con = initialised();
  writefile(at("kf"), std::string("secret\n"));
  chmod(at("kf").c_str(), 0);
  opentonobody(*this);
  streams io = files("/dev/null", outside("out"));
  io.unprivileged = true;
  for (const char* mode : {"I", "E", "D"}) {
    SCOPED_TRACE(mode);
    result r = run(vekp, {"kf", mode}, dir, io);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "VEKP: read error no. 13\n");
    EXPECT_EQ(readfile(at("VEK.CON")), con);
    EXPECT_TRUE(readfile(outside("out")).empty());
  }
}

// Standard outputs that would destroy what the run depends on, as the
// shell sets them up: the input itself (read and written, or appended to,
// which would read back its own output for ever), VEK.CON by any name, the
// key file (emptied by the shell, or opened without emptying).  Each is
// refused before anything is written or claimed, with the status of a
// failed first write; the files stay byte for byte as they were.
TEST_F(Vekp, RefusedStandardOutputs) {
  const bytes data = randombytes(5000, 60);
  const bytes keyline = {'f', 'i', 'l', 'e', ' ', 'k', 'e', 'y', '\n'};
  const std::string refused = "VEKP: standard output is the input, VEK.CON or the key file, error no. 16\n";
  struct outcase {
    const char* what;
    std::string command;  // run in the working directory
    int status;
    bytes kfafter;        // the key file afterwards
  } cases[] = {
      {"input read and written", "VEKP K <f 1<>f", 9, keyline},
      {"input appended to", "VEKP K <f >>f", 9, keyline},
      {"input read and written, deciphering", "VEKP K D <f 1<>f", 2, keyline},
      {"input by a second name", "VEKP K <f 1<>f2", 9, keyline},
      {"VEK.CON", "VEKP K <f 1<>VEK.CON", 9, keyline},
      {"VEK.CON by a second name", "VEKP K <f 1<>con2", 9, keyline},
      {"VEK.CON appended to, deciphering", "VEKP K D <f >>VEK.CON", 2, keyline},
      {"the key file, emptied by the shell", "VEKP kf <f >kf", 9, {}},
      {"the key file, not emptied", "VEKP kf <f 1<>kf", 9, keyline},
      {"the key file appended to", "VEKP kf <f >>kf", 9, keyline},
  };
  for (const outcase& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes con = initialised();
    writefile(at("f"), data);
    writefile(at("kf"), keyline);
    std::filesystem::remove(at("f2"));
    std::filesystem::remove(at("con2"));
    ASSERT_EQ(link(at("f").c_str(), at("f2").c_str()), 0);
    ASSERT_EQ(link(at("VEK.CON").c_str(), at("con2").c_str()), 0);
    std::string command = c.command;
    command.replace(0, 4, vekp);
    if (const size_t k = command.find(" K "); k != std::string::npos) command.replace(k, 3, " '" + key + "' ");
    const int status = shell("cd " + dir + " && " + command + " 2>" + outside("err"));
    EXPECT_EQ(status, c.status);
    const bytes err = readfile(outside("err"));
    EXPECT_EQ(std::string(err.begin(), err.end()), refused);
    EXPECT_TRUE(readfile(at("f")) == data);
    EXPECT_EQ(readfile(at("VEK.CON")), con) << "VEK.CON moved on";
    EXPECT_EQ(readfile(at("kf")), c.kfafter);
  }
  // Outputs that only look alike pass: the same device as input and
  // output, another file.
  const bytes con = initialised();
  EXPECT_EQ(shell("cd " + dir + " && " + vekp + " '" + key + "' </dev/null >/dev/null 2>/dev/null"), 0);
  EXPECT_EQ(shell("cd " + dir + " && " + vekp + " '" + key + "' <f >g 2>/dev/null"), 0);
  EXPECT_TRUE(readfile(at("g")) == encipherwith(key, nextcon(key, con), data).file);
}

// Failures the system gives on request (testing/faults.cc): a failed flush
// of the directory after VEK.CON's rename fails the claim before any
// output, as the claim may not last a crash; a file system without
// directory flushes is taken as it is; a random source that fails stops
// mode I with its cannot-write status and writes nothing.
TEST_F(Vekp, SystemFaults) {
  const bytes data = randombytes(3000, 50);
  struct faultcase {
    const char* what;
    std::string faults;
    bool init;
    int status;
    std::string err;
  } cases[] = {
      {"directory flush fails, enciphering", "dirsync:5", false, 13,
       "VEKP: cannot write VEK.CON, error no. 5\nreturn = 13\n"},
      {"no directory flush offered (EINVAL)", "dirsync:22", false, 0, "\nEncipher\nreturn = 0\n"},
      {"no directory flush offered (EOPNOTSUPP)", "dirsync:95", false, 0, "\nEncipher\nreturn = 0\n"},
      {"directory flush fails, mode I", "dirsync:5", true, 3, "VEKP: cannot write VEK.CON, error no. 5\n"},
      {"random source fails, mode I", "getrandom:38", true, 3, "VEKP: cannot write VEK.CON, error no. 38\n"},
      {"random source fails, enciphering", "getrandom:38", false, 0, "\nEncipher\nreturn = 0\n"},
  };
  for (const faultcase& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes con = initialised();
    writefile(outside("plain"), data);
    streams io = files(outside("plain"), outside("out"));
    io.env = faultenv(VEKFAULTS_PATH, c.faults);
    std::vector<std::string> args{key};
    if (c.init) args.push_back("I");
    result r = vek(args, io);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listing(), std::vector<std::string>{"VEK.CON"}) << "no temporary left";
    const bytes after = readfile(at("VEK.CON"));
    EXPECT_EQ(after.size(), conbytes);
    if (c.status == 0) {
      enciphered e = encipherwith(key, con, data);
      EXPECT_TRUE(readfile(outside("out")) == e.file);
      EXPECT_EQ(after, e.next);
    } else {
      EXPECT_TRUE(readfile(outside("out")).empty()) << "nothing written";
      // Whether or not the failed flush left the new block, the old one
      // heads no output and is never handed out again.
      if (c.faults.starts_with("getrandom")) {
        EXPECT_EQ(after, con);
      }
      if (!c.init) {
        EXPECT_EQ(after, nextcon(key, con));
      }
    }
  }
}

// As root in a sticky directory that everyone may write (as /tmp is): a
// VEK.CON that another user made a symbolic link to a file of root's is
// refused like one that cannot be opened, and nothing happens at or
// beside its target; root's own link, or one of the directory's owner,
// is followed.
TEST_F(Vekp, PlantedLinkInAStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const bytes precious = randombytes(18, 51);
  writefile(outside("plain"), randombytes(100, 52));
  for (const plantcase& c : plantcases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(plantlink(c, "VEK.CON", precious));
    result i = vek({key, "I"});
    result e = vek({key}, files(outside("plain"), outside("enc")));
    if (c.followed) {
      EXPECT_EQ(i.status, 4);
      EXPECT_EQ(e.status, 0) << e.err;
      EXPECT_NE(readfile(victimfile()), precious);
    } else {
      EXPECT_EQ(i.status, 2);
      EXPECT_EQ(i.err, "VEKP: cannot open VEK.CON, error no. 13\n");
      EXPECT_EQ(e.status, 7);
      EXPECT_EQ(e.err, "VEKP: cannot open VEK.CON, error no. 13\n");
      EXPECT_EQ(readfile(victimfile()), precious);
      EXPECT_TRUE(readfile(outside("enc")).empty());
    }
    EXPECT_EQ(victimlisting(), std::vector<std::string>{"precious"}) << "nothing created beside the target";
    EXPECT_TRUE(std::filesystem::is_symlink(at("VEK.CON")));
    ASSERT_TRUE(unplant());
  }
}

// Key material never reaches a core file: a run that is made to dump
// core, with core files allowed where it started, writes none; its core
// limit is 0, its key and pool are locked in memory, and it is not
// dumpable (its status file belongs to root while it runs as nobody).
TEST_F(Vekp, NoCoreDumpOfKeyMaterial) {
  initialised();
  for (bool asnobody : {false, true}) {
    SCOPED_TRACE(asnobody ? "as nobody" : "as this user");
    if (asnobody && (geteuid() != 0 || !canrununprivileged())) continue;
    int writeend = -1;
    streams io;
    io.out = outside("out");
    io.cores = true;
    if (asnobody) {
      opentonobody(*this);
      chmod(at("VEK.CON").c_str(), 0666);
      io.unprivileged = true;
    }
    pid_t pid = spawnwaiting({key}, io, writeend);
    ASSERT_TRUE(waitfor([&] { return errorstream(dir) == "\nEncipher\n"; })) << errorstream(dir);
    expectnocoredump(pid, asnobody);
    close(writeend);
    unlink(errpathof(dir).c_str());
  }
}

}  // namespace
