// The package run from a directory of the user's: the directory is mounted on
// the package's fixed root in a mount namespace of this process alone, so the
// module, the platform and every job the server starts read and write the
// directory while the machine's own /var/packages stays as it was.
#pragma once

#include <filesystem>
#include <string>

namespace orvanel::host {

// The tree that the running program was installed in: the directory above
// the one that holds the program (build/package for build/package/bin/...).
// Empty when /proc/self/exe cannot be read.
std::filesystem::path RunningPackageTree();

// Lays the package of `packageTree` out in `dir` (made, mode 0700, when
// missing; refused when it is a symbolic link, not a directory or not the
// caller's), then moves this process into a private mount namespace (through
// a user namespace that maps the caller to root when the caller is not root)
// with a fresh tmpfs under the package root and `dir` bound on the root
// itself. Must run before the process starts a thread: a process with threads
// cannot enter a user namespace. Empty on success, else a message for the
// person who started the program; after a failure the process may be half
// way in and should end.
std::string EnterPrivateRoot(const std::filesystem::path& dir, const std::filesystem::path& packageTree);

}  // namespace orvanel::host
