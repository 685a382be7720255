// One lock per package around every call of a module's method. A module
// keeps no locks of its own, yet its methods share the package's files
// (the installed CA certificate and its links, the client configuration, the
// package's own CA) and run programs that replace them step by step; calls
// from two processes at once, or two threads of one server, must therefore
// take turns. Every host takes this lock, so that the command-line caller and
// a web API server keep each other out too.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "common/unique_fd.h"

namespace orvanel::host {

// How long a call waits for the lock by default. Longer than the slowest
// method holds it: an upload runs three programs (cp, openssl, ln) of up to
// 60 s each; a set stops and starts the client service, which takes well
// under a minute even when the stop has to kill it.
inline constexpr std::chrono::milliseconds kPackageLockWait = std::chrono::seconds(200);

// The lock file of the package at `packageRoot`: var/run/webapi.lock.
std::string PackageLockPath(const std::string& packageRoot);

// var/ and var/run/ under `packageRoot` (and the root itself), made where
// missing, var/ and var/run/ with mode 0755 less the umask: the client service's socket in var/run is for every local
// program. Throws HostError kPackageLock when they cannot be made.
void MakeRunDirectory(const std::string& packageRoot);

// A lock file of the package, opened read-only (enough for flock) without
// following a link. It is made with mode 0600, and one of this user's found
// wider (as older versions made it) is narrowed to 0600: a local user who may open it could
// hold the lock and block every call. Throws HostError kPackageLock.
yelt::common::UniqueFd OpenLockFile(const std::string& path);

// An exclusive flock on the package's lock file, held while the object
// lives. The descriptor is closed on exec, and the lock is given back
// explicitly, so that no program a method started keeps it.
class PackageLock {
public:
    // Makes var/run under `packageRoot` when it is missing (MakeRunDirectory),
    // opens the lock file (OpenLockFile), and waits for
    // the lock at most `wait` (one attempt with zero), or until `stop` is
    // requested (a server that stops waits for no lock). Throws HostError:
    // kPackageBusy when another holder kept the lock for all of `wait` or
    // the wait was stopped, kPackageLock when the lock file cannot be made,
    // opened or locked.
    static PackageLock Acquire(const std::string& packageRoot, std::chrono::milliseconds wait,
                               std::stop_token stop = {});

    PackageLock(PackageLock&&) = default;
    PackageLock& operator=(PackageLock&&) = delete;
    PackageLock(const PackageLock&) = delete;
    PackageLock& operator=(const PackageLock&) = delete;
    ~PackageLock();

private:
    explicit PackageLock(yelt::common::UniqueFd fd) : fd_(std::move(fd)) {}

    yelt::common::UniqueFd fd_;
};

}  // namespace orvanel::host
