// Links followed by the programs themselves: the kernel's rule for links
// in shared directories, and chains of links.
#include "platform/links.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

// Only mode and owner are filled in, since mayfollow reads no other field.
struct stat withmode(mode_t mode, uid_t owner) {
  struct stat st{};
  st.st_mode = mode;
  st.st_uid = owner;
  return st;
}

// Runs without root or real files, because mayfollow judges plain stat records. Mode 01775 masked
// with 01002 leaves 01000, so the rule does not apply; 01703 keeps both bits, so it does, whatever
// the group may do.
TEST(Links, KernelRuleForSharedDirectories) {
  const uid_t me = 1000, dirowner = 0, other = 2000;
  struct rulecase {
    const char* what;
    mode_t dirmode;
    uid_t linkowner;
    bool follow;
  } cases[] = {
      {"plain directory, another's link", S_IFDIR | 0755, other, true},
      {"world-writable, not sticky", S_IFDIR | 0777, other, true},
      {"sticky, not world-writable", S_IFDIR | 01775, other, true},
      {"sticky and world-writable, another's link", S_IFDIR | 01777, other, false},
      {"sticky and world-writable, only others may write", S_IFDIR | 01703, other, false},
      {"sticky and world-writable, the follower's link", S_IFDIR | 01777, me, true},
      {"sticky and world-writable, the directory owner's link", S_IFDIR | 01777, dirowner, true},
  };
  for (const rulecase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mayfollow(withmode(c.dirmode, dirowner), withmode(S_IFLNK | 0777, c.linkowner), me), c.follow);
  }
}

TEST(Links, ChainsAreFollowedToTheirEnd) {
  vektest::tempdir tmp{"veklinks"};
  const std::string d = tmp.path;
  std::filesystem::create_directory(d + "/sub");
  std::filesystem::create_symlink("sub/b", d + "/a");       // relative to the link's directory
  std::filesystem::create_symlink(d + "/end", d + "/sub/b");  // absolute
  // Each link names the other, so the walk can end only by the hop limit.
  std::filesystem::create_symlink("loop2", d + "/loop1");
  std::filesystem::create_symlink("loop1", d + "/loop2");
  std::string target;
  // The walk goes from a to sub/b below the same directory, then to the absolute name of end,
  // where lstat gives ENOENT and the name is taken as the target.
  ASSERT_TRUE(followlinks(d + "/a", target).ok());
  EXPECT_EQ(target, d + "/end") << "a chain ends at a name that need not exist";
  ASSERT_TRUE(followlinks(d + "/sub", target).ok());
  EXPECT_EQ(target, d + "/sub");
  ASSERT_TRUE(followlinks(d + "/missing", target).ok());
  EXPECT_EQ(target, d + "/missing");
  EXPECT_EQ(followlinks(d + "/loop1", target).err, ELOOP);
  EXPECT_TRUE(linkallowed(d + "/a").ok());
  EXPECT_TRUE(linkallowed(d + "/sub").ok());
  // linkallowed needs an entry to look at, so a missing name is an error here, while followlinks
  // takes it as the end of the chain.
  EXPECT_EQ(linkallowed(d + "/missing").err, ENOENT);
}

// Needs root to give links to other users, as a planted link would be.
TEST(Links, PlantedLinkInAStickyDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  vektest::tempdir tmp{"veklinks"};
  const std::string shared = tmp.at("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  // The umask can strip write permission from the mode given to mkdir, so chmod sets the exact
  // bits the rule tests.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const uid_t nobody = 65534;
  // The follower is root here. The last case therefore passes only because link and directory
  // share owner 65534; in the first, 65534 matches neither the follower 0 nor the directory's
  // owner 0.
  struct plantcase {
    const char* what;
    uid_t dirowner, linkowner;
    bool follow;
  } cases[] = {
      {"another user's link in root's sticky directory", 0, nobody, false},
      {"root's own link", 0, 0, true},
      {"the directory owner's link", nobody, nobody, true},
  };
  for (const plantcase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chown(shared.c_str(), c.dirowner, 0), 0);
    const std::string link = shared + "/VEK.CON";
    // Each round uses the same name, and create_symlink fails on one that exists.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(tmp.at("victim"), link);
    // lchown changes the link itself; chown would follow it to the victim, which is never created.
    ASSERT_EQ(lchown(link.c_str(), c.linkowner, 0), 0);
    std::string target;
    const int refusal = c.follow ? 0 : EACCES;
    EXPECT_EQ(followlinks(link, target).err, refusal);
    EXPECT_EQ(linkallowed(link).err, refusal);
    if (c.follow) {
      EXPECT_EQ(target, tmp.at("victim"));
    }
  }
}

}  // namespace
