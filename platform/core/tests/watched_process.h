// Watches a process by pidfd, so that a test's verdict never rests on a pid
// that the system may have given to another process meanwhile.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace yelt::core::testing {

// How long a test waits for a killed process to end, far past the kernel's need.
inline constexpr int kEndGuardMs = 10000;

class WatchedProcess {
public:
    explicit WatchedProcess(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    // A process that a test saw running is never left behind, whatever the test found.
    ~WatchedProcess() {
        if (fd_.Valid()) {
            ::syscall(SYS_pidfd_send_signal, fd_.Get(), SIGKILL, nullptr, 0);
        }
    }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    // False when the process had ended (and been reaped) before it was watched.
    bool Valid() const { return fd_.Valid(); }

    // True once the process has ended, waiting at most kEndGuardMs for it.
    bool Ends() const {
        pollfd entry{fd_.Get(), POLLIN, 0};
        return ::poll(&entry, 1, kEndGuardMs) == 1;
    }

private:
    common::UniqueFd fd_;
};

}  // namespace yelt::core::testing
