/*
 * Walks a chain of symbolic links one hop at a time and checks before each hop that the link's
 * owner and its directory permit it. followlinks drives the walk and hands each link to
 * linkallowed, which gathers both stat records for mayfollow to judge. The target is written only
 * on success.
 */
#include "platform/links.h"

#include <unistd.h>

#include <cerrno>

#include "platform/tempfile.h"

namespace {

// As many links as the system itself follows in one name.
constexpr int maxhops = 40;

}  // namespace

bool mayfollow(const struct stat& dir, const struct stat& link, uid_t follower) {
  constexpr mode_t shared = S_ISVTX | S_IWOTH;
  if ((dir.st_mode & shared) != shared) return true;
  return link.st_uid == follower || link.st_uid == dir.st_uid;
}

ioresult linkallowed(const std::string& path) {
  struct stat link{};
  if (lstat(path.c_str(), &link) != 0) return lastfailure();
  if (!S_ISLNK(link.st_mode)) return {};
  struct stat dir{};
  if (stat(dirof(path).c_str(), &dir) != 0) return lastfailure();
  if (mayfollow(dir, link, geteuid())) return {};
  return ioresult{EACCES, 0};
}

ioresult followlinks(const std::string& path, std::string& target) {
  std::string p = path;
  for (int hops = 0; hops <= maxhops; hops++) {
    struct stat st{};
    if (lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return lastfailure();
      target = p;
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      target = p;
      return {};
    }
    // The extra round looks at what the 40th link leads to; a 41st link gives ELOOP.
    if (hops == maxhops) break;
    const ioresult allowed = linkallowed(p);
    if (!allowed.ok()) return allowed;
    char link[4096];
    const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    if (n < 0) return lastfailure();
    link[n] = 0;
    // A relative link counts from its own directory: d/a holding sub/b gives d/sub/b.
    if (link[0] == '/' || p.find('/') == std::string::npos)
      p = link;
    else
      p = dirof(p) + "/" + link;
  }
  return ioresult{ELOOP, 0};
}
