// One server for each package root: two would share the upload directory,
// which each empties at its start and stop (under the other's uploads in
// flight), and the password and keys that each makes on a first start.
#pragma once

#include <string>

#include "common/unique_fd.h"

namespace orvanel::host {

// var/run/webapi-server.lock under the package root.
std::string RootLockPath(const std::string& packageRoot);

// An exclusive flock on RootLockPath, held for as long as the object lives;
// the descriptor is closed on exec, so no program the server starts keeps it.
class RootLock {
public:
    // Makes var/run when missing and the file with mode 0600 (the host core's
    // MakeRunDirectory and OpenLockFile), and takes the lock without waiting.
    // Throws std::runtime_error when another process holds it, naming the
    // root as `shownRoot` (the --root given, say), or when it cannot be had.
    static RootLock Take(const std::string& packageRoot, const std::string& shownRoot);

private:
    explicit RootLock(yelt::common::UniqueFd fd) : fd_(std::move(fd)) {}

    yelt::common::UniqueFd fd_;
};

}  // namespace orvanel::host
