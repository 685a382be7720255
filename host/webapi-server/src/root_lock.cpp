/*
 * Keeps a second server off a package root by taking an exclusive lock on a file below it. The
 * lock lives in the returned object, so the caller has to keep that for as long as the server
 * runs.
 */
#include "root_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <stdexcept>

#include "common/error_text.h"
#include "orvanel_host/package_lock.h"

namespace orvanel::host {

std::string RootLockPath(const std::string& packageRoot) { return packageRoot + "/var/run/webapi-server.lock"; }

RootLock RootLock::Take(const std::string& packageRoot, const std::string& shownRoot) {
    // Comes first because the lock file lies in this directory.
    host::MakeRunDirectory(packageRoot);
    const std::string path = RootLockPath(packageRoot);
    yelt::common::UniqueFd fd = host::OpenLockFile(path);
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        // A signal can interrupt the call before the lock is decided, so it is tried again.
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            // Messages about a running server use `shownRoot`, while the lock itself is taken
            // under `packageRoot`.
            throw std::runtime_error("another webapi-server runs on the package root " + shownRoot + " (it holds " +
                                     RootLockPath(shownRoot) +
                                     "): stop it first, or give this one a --root of its own");
        }
        throw std::runtime_error("cannot lock " + path + ": " + yelt::common::ErrorText(errno));
    }
    return RootLock(std::move(fd));
}

}  // namespace orvanel::host
