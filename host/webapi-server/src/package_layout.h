// The package laid out in a directory of the user's that serves as its root:
// what the build makes is brought up to date on every start, what the package
// keeps for itself is only filled in where it is missing.
#pragma once

#include <filesystem>
#include <string>

namespace orvanel::host {

// True for the parts of a package root that belong to the running package and
// not to its build: its settings, keys and password (service/conf/) and its
// queue, logs and state (var/). `relative` is a path below the root.
bool IsKeptPart(const std::filesystem::path& relative);

// Copies the package installed at `packageTree` into `root`, file by file and
// with the same modes: programs, libraries, scripts, jobs and the page replace
// what is there (atomically, so that a running program keeps its old file),
// kept parts are copied only where nothing is at their path. Nothing in
// `root` is followed through a symbolic link. Empty on success, else what
// failed.
std::string LayOutPackage(const std::filesystem::path& packageTree, const std::filesystem::path& root);

}  // namespace orvanel::host
