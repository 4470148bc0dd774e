// Pipes enlarged to the system's limit; everything else left alone.
#include "platform/fullio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace {

int systemlimit() {
  std::ifstream f("/proc/sys/fs/pipe-max-size");
  int n = 0;
  f >> n;
  return n;
}

}  // namespace

TEST(EnlargePipe, BothEndsOfAPipeGrowToTheSystemsLimit) {
  const int limit = systemlimit();
  ASSERT_GT(limit, 0) << "no pipe-max-size to read";
  // Each round makes a new pipe, as the one enlarged through its read end would already be at the
  // limit for the write end.
  for (int end = 0; end < 2; end++) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const int before = fcntl(p[end], F_GETPIPE_SZ);
    if (before >= limit) GTEST_SKIP() << "pipes start at the limit " << limit << " here";
    enlargepipe(p[end]);
    // Asked at the read end in both rounds: the two ends share one buffer, so enlarging through
    // either must show here.
    EXPECT_EQ(fcntl(p[0], F_GETPIPE_SZ), limit) << "end " << end;
    // Data still passes after the change.
    const char text[] = "through";
    ASSERT_EQ(write(p[1], text, sizeof text), static_cast<ssize_t>(sizeof text));
    char back[sizeof text] = {};
    ASSERT_EQ(read(p[0], back, sizeof back), static_cast<ssize_t>(sizeof text));
    EXPECT_STREQ(back, text);
    close(p[0]);
    close(p[1]);
  }
}

TEST(EnlargePipe, LeavesFilesAndBadDescriptorsAlone) {
  char name[] = "/tmp/enlargepipeXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file usable until close, and no name is left behind if a check
  // fails.
  unlink(name);
  const int flags = fcntl(fd, F_GETFL);
  enlargepipe(fd);
  EXPECT_EQ(fcntl(fd, F_GETFL), flags);
  EXPECT_LT(fcntl(fd, F_GETPIPE_SZ), 0) << "a regular file has no pipe size";
  close(fd);
  // fstat fails on both numbers, so enlargepipe returns before it asks for a pipe size.
  enlargepipe(-1);  // must neither crash nor touch anything
  enlargepipe(987654);
  SUCCEED();
}
