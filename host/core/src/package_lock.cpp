/*
 * Lets the calls of a package take turns through an exclusive flock on one file below its root.
 * Acquire makes the directories, opens the file and tries the lock until it gets it, the wait runs
 * out or a stop is requested; the destructor gives it back. Trouble with the directories or the
 * file is thrown as kPackageLock, giving up on a held lock as kPackageBusy.
 */
#include "orvanel_host/package_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "orvanel_host/host_error.h"

namespace orvanel::host {

namespace {

using Clock = std::chrono::steady_clock;

// flock has no timed form, so a non-blocking attempt is repeated until the
// deadline; short enough that a queue of quick calls moves along.
constexpr std::chrono::milliseconds kPoll{10};

// Whole seconds are written as seconds: 2000 gives "2 s", 1500 gives "1500 ms".
std::string Duration(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) {
        return std::to_string(wait.count() / 1000) + " s";
    }
    return std::to_string(wait.count()) + " ms";
}

}  // namespace

std::string PackageLockPath(const std::string& packageRoot) { return packageRoot + "/var/run/webapi.lock"; }

void MakeRunDirectory(const std::string& packageRoot) {
    std::error_code ec;
    // The error is not looked at here: without the root, the mkdir below fails and reports the
    // reason.
    std::filesystem::create_directories(packageRoot, ec);
    const std::string var = packageRoot + "/var";
    for (const std::string& dir : {var, var + "/run"}) {
        // EEXIST also comes back for a plain file named var; making var/run then fails with
        // ENOTDIR, and that is reported.
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            throw HostError(HostErrorCode::kPackageLock, "cannot make " + dir + ": " + std::strerror(errno));
        }
    }
}

yelt::common::UniqueFd OpenLockFile(const std::string& path) {
    // Opening for reading is enough for flock. O_NOFOLLOW refuses a symbolic link in the file's
    // place, so O_CREAT cannot make a file where the link points. O_CLOEXEC keeps the locked file
    // out of programs the process starts.
    yelt::common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd.Valid()) {
        throw HostError(HostErrorCode::kPackageLock, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        throw HostError(HostErrorCode::kPackageLock, "cannot examine " + path + ": " + std::strerror(errno));
    }
    // Another user's file is theirs to narrow: a caller who may only read it
    // still takes turns with the others.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0600) != 0 && errno != EPERM) {
        throw HostError(HostErrorCode::kPackageLock,
                        "cannot make " + path + " its owner's alone: " + std::strerror(errno));
    }
    return fd;
}

PackageLock PackageLock::Acquire(const std::string& packageRoot, std::chrono::milliseconds wait, std::stop_token stop) {
    MakeRunDirectory(packageRoot);
    const std::string path = PackageLockPath(packageRoot);
    yelt::common::UniqueFd fd = OpenLockFile(path);
    const auto deadline = Clock::now() + wait;
    // The lock is tried before the stop and the clock are looked at, so a wait of 0 still takes a
    // free lock, and so does a call already asked to stop.
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            throw HostError(HostErrorCode::kPackageLock, "cannot lock " + path + ": " + std::strerror(errno));
        }
        if (stop.stop_requested()) {
            throw HostError(HostErrorCode::kPackageBusy,
                            "the wait for " + path + " was stopped: the lock was not taken");
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            throw HostError(HostErrorCode::kPackageBusy,
                            "the package is busy: another call held " + path + " for " + Duration(wait));
        }
        // Sleeps no further than the deadline: with 4 ms left it sleeps about 4 ms, not 10, and
        // then tries once more before giving up.
        std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, deadline - now));
    }
    return PackageLock(std::move(fd));
}

// Unlocks explicitly instead of relying on the close: a child forked under the lock shares the
// same open file, and closing only this descriptor would leave the lock held until the child's
// copy closed as well.
PackageLock::~PackageLock() {
    if (fd_.Valid()) {
        ::flock(fd_.Get(), LOCK_UN);
    }
}

}  // namespace orvanel::host
