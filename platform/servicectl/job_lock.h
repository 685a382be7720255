// Serialises start and stop of one job across processes and threads: an
// exclusive flock on the job's lock file, held for the life of the object.
#pragma once

#include <chrono>
#include <string>

#include "common/unique_fd.h"

namespace yelt::servicectl {

// Longer than the longest stop (SIGTERM wait plus SIGKILL wait), so that a
// start waits out a stop in progress.
inline constexpr std::chrono::milliseconds kLockWait{15000};

class JobLock {
public:
    // Throws JobError when the lock cannot be had within kLockWait.
    explicit JobLock(const std::string& path);
    ~JobLock();
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;

private:
    common::UniqueFd fd_;
};

}  // namespace yelt::servicectl
