/*
 * Takes an exclusive flock in the constructor, trying again every 20 ms until kLockWait has
 * passed, and gives it up in the destructor. The lock file stays in place afterwards.
 */
#include "servicectl/job_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "servicectl/job_error.h"

namespace yelt::servicectl {

namespace {
constexpr std::chrono::milliseconds kLockPoll{20};
}

JobLock::JobLock(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644)) {
    if (!fd_.Valid()) {
        ThrowErrno("cannot open lock file " + path, errno);
    }
    // flock has no timed form; a non-blocking attempt is repeated up to the bound.
    auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ThrowErrno("cannot lock " + path, errno);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw JobError("lock " + path + " still held by another start or stop after " +
                           std::to_string(kLockWait.count()) + " ms");
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

// The lock belongs to the open file description, so LOCK_UN frees it even while a forked child
// still holds a copy of the descriptor.
JobLock::~JobLock() { ::flock(fd_.Get(), LOCK_UN); }

}  // namespace yelt::servicectl
