// Symbolic links that the programs follow by themselves (VEK.CON, the
// output of an in-place conversion), followed only where the kernel would
// follow them for an open.  A link planted by another user in a shared
// directory such as /tmp must not lead a program, least of all one run by
// root, to replace a file somewhere else: the kernel refuses such links to
// open(2), but a program that reads the link and opens its target by name
// bypasses that protection unless it applies the same rule.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/ioresult.h"

// The kernel's rule for protected links: a link in a directory that is
// both sticky and world-writable is followed only by the link's owner, or
// when the link belongs to the directory's owner.  Anywhere else every
// link is followed.
bool mayfollow(const struct stat& dir, const struct stat& link, uid_t follower);

// ok when path is no symbolic link, or one that this process may follow
// by the rule above; EACCES when the rule forbids it, or the errno of a
// failed look-up.
ioresult linkallowed(const std::string& path);

// The name that path stands for: path itself when it is no symbolic link
// or does not exist, else the end of its chain of links, which need not
// exist.  Each link on the chain must be allowed by linkallowed.  Fails
// with EACCES for a link that may not be followed, ELOOP for a chain
// longer than the system follows, or the errno of a failed look-up.
ioresult followlinks(const std::string& path, std::string& target);
