// A fresh directory of one test's own, under $TMPDIR or /tmp, removed with
// everything in it when the test ends; and a scope that works inside it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vektest {

// A new directory whose name begins with stem; a test cannot go on without
// one, so failing to make it ends the test program.
inline std::string maketempdir(const std::string& stem) {
  const char* base = getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/" + stem + ".XXXXXX";
  std::vector<char> name(t.begin(), t.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) {
    perror(t.c_str());
    abort();
  }
  return name.data();
}

// Removes a tree that a test may have left without write or search
// permission in places.
inline void removetree(const std::string& path) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, ec);
  if (ec) {
    // A second pass reaches what the first could not enter.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(path, ec);
  }
}

struct tempdir {
  std::string path;
  explicit tempdir(const std::string& stem = "vek") : path(maketempdir(stem)) {}
  ~tempdir() { removetree(path); }
  tempdir(const tempdir&) = delete;
  tempdir& operator=(const tempdir&) = delete;
  std::string at(const std::string& name) const { return path + "/" + name; }
};

// The current directory is dir while this lives, and the old one after.
struct workin {
  std::string old;
  explicit workin(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr || chdir(dir.c_str()) != 0) {
      perror(dir.c_str());
      abort();
    }
    old = buf;
  }
  ~workin() {
    if (chdir(old.c_str()) != 0) {
      perror(old.c_str());
      abort();
    }
  }
  workin(const workin&) = delete;
  workin& operator=(const workin&) = delete;
};

}  // namespace vektest
