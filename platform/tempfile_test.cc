// Results put in place by a rename, and temporaries that do not outlive
// a run ended by a signal.
#include "platform/tempfile.h"
#include "testing/tempdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class Tempfile : public ::testing::Test {
 protected:
  vektest::tempdir tmp{"vektemp"};
  const std::string dir = tmp.path;
  std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
};

TEST_F(Tempfile, CommitReplacesTheTargetDropKeepsIt) {
  tempfile t;
  t.path = dir + "/out.tmp";
  t.target = dir + "/out";
  put(t.target, "old");
  ASSERT_TRUE(tempcreate(t, true, 0600).ok());
  EXPECT_EQ(get(t.target), "old") << "untouched until the commit";
  ASSERT_EQ(write(t.fd, "new", 3), 3);
  ASSERT_TRUE(tempcommit(t).ok());
  EXPECT_EQ(t.fd, -1);
  EXPECT_TRUE(t.path.empty());
  EXPECT_EQ(get(dir + "/out"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.tmp"));

  t.path = dir + "/out.tmp";
  ASSERT_TRUE(tempcreate(t, true, 0600).ok());
  ASSERT_EQ(write(t.fd, "lost", 4), 4);
  errno = EIO;
  tempdrop(t);
  EXPECT_EQ(errno, EIO) << "errno of the failure that led to the drop is kept";
  EXPECT_EQ(get(dir + "/out"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.tmp"));
}

TEST_F(Tempfile, CreationRules) {
  tempfile t;
  t.path = dir + "/x";
  put(t.path, "someone's");
  EXPECT_EQ(tempcreate(t, true, 0600).err, EEXIST);
  EXPECT_EQ(get(t.path), "someone's");
  EXPECT_TRUE(tempcreate(t, false, 0600).ok()) << "a replacement's own name is emptied";
  EXPECT_EQ(get(t.path), "");
  tempdrop(t);
  // Never through a symbolic link: its target is not created.
  t.path = dir + "/link";
  std::filesystem::create_symlink(dir + "/elsewhere", t.path);
  EXPECT_EQ(tempcreate(t, false, 0600).err, ELOOP);
  EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
  // A commit that cannot rename leaves the temporary for the drop.
  t.path = dir + "/y";
  t.target = dir + "/nosuchdir/y";
  ASSERT_TRUE(tempcreate(t, true, 0600).ok());
  EXPECT_EQ(tempcommit(t).err, ENOENT);
  EXPECT_TRUE(std::filesystem::exists(dir + "/y"));
  tempdrop(t);
  EXPECT_FALSE(std::filesystem::exists(dir + "/y"));
}

// A child writes two temporaries and is ended by a signal: both are gone
// and the child died of that signal; a committed one stays in place.
TEST_F(Tempfile, SignalsRemoveTemporaries) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      tempremoveonsignals();
      tempfile done, a, b;
      done.path = dir + "/done.tmp";
      done.target = dir + "/done";
      a.path = dir + "/a.tmp";
      b.path = dir + "/b.tmp";
      if (!tempcreate(done, true, 0600).ok() || !tempcommit(done).ok()) _exit(1);
      if (!tempcreate(a, true, 0600).ok() || !tempcreate(b, false, 0600).ok()) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_TRUE(std::filesystem::exists(dir + "/a.tmp"));
    kill(pid, sig);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(ws));
    EXPECT_EQ(WTERMSIG(ws), sig);
    EXPECT_FALSE(std::filesystem::exists(dir + "/a.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/b.tmp"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/done"));
    std::filesystem::remove(dir + "/done");
  }
}

// A signal ignored from the start (nohup) stays ignored.
TEST_F(Tempfile, IgnoredSignalStaysIgnored) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    tempremoveonsignals();
    tempfile a;
    a.path = dir + "/a.tmp";
    if (!tempcreate(a, true, 0600).ok()) _exit(1);
    raise(SIGHUP);
    _exit(std::filesystem::exists(a.path) ? 0 : 2);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
}

// A hidden temporary has no name until its commit, and then its owner's
// mode until it has taken the target's name; a target that is no longer
// the file it was is not replaced.
TEST_F(Tempfile, HiddenUntilCompleteAndPlacedOnlyOverTheSameFile) {
  put(dir + "/f", "old");
  struct stat st;
  ASSERT_EQ(stat((dir + "/f").c_str(), &st), 0);
  tempfile t;
  t.path = dir + "/" + tempname("f", 0);
  t.target = dir + "/f";
  t.hidden = true;
  t.keepid = true;
  t.dev = st.st_dev;
  t.ino = st.st_ino;
  ASSERT_TRUE(tempcreate(t, true, 0600).ok());
  t.mode = 0640;
  ASSERT_EQ(write(t.fd, "new", 3), 3);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"f"}) << "no name before the commit";
  ASSERT_TRUE(tempcommit(t).ok());
  EXPECT_EQ(get(dir + "/f"), "new");
  ASSERT_EQ(stat((dir + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The name now holds another file: the result does not replace it and
  // stays for the drop.
  tempfile u;
  u.path = dir + "/" + tempname("f", 0);
  u.target = dir + "/f";
  u.hidden = true;
  u.keepid = true;
  u.dev = st.st_dev;
  u.ino = st.st_ino + 1;
  ASSERT_TRUE(tempcreate(u, true, 0600).ok());
  ASSERT_EQ(write(u.fd, "wrong", 5), 5);
  EXPECT_EQ(tempcommit(u).err, EBUSY);
  EXPECT_EQ(get(dir + "/f"), "new");
  ASSERT_FALSE(u.path.empty());
  struct stat named;
  ASSERT_EQ(stat(u.path.c_str(), &named), 0);
  EXPECT_EQ(named.st_mode & 077, 0u) << "readable by its owner alone";
  tempdrop(u);
  names.clear();
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"f"});
}

// The temporary's name fits wherever its file's name fits.
TEST_F(Tempfile, TemporaryNamesFitADirectoryEntry) {
  for (size_t n : {size_t{1}, size_t{200}, size_t{NAME_MAX}}) {
    const std::string name(n, 'n');
    for (int k : {0, 7}) {
      const std::string t = tempname(name, k);
      EXPECT_LE(t.size(), static_cast<size_t>(NAME_MAX));
      EXPECT_TRUE(t.ends_with((k ? "." + std::to_string(k) : "") + ".tmp")) << t;
      EXPECT_NE(t, tempname(name, k + 1));
    }
  }
  EXPECT_EQ(tempname("f", 0), "f." + std::to_string(getpid()) + ".tmp");
}

}  // namespace
