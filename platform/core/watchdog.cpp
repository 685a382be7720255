#include "core/watchdog.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace yelt::core {

Watchdog::Watchdog(pid_t pid, Clock::time_point deadline)
    : pid_(pid), pidFd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), deadline_(deadline) {}

std::shared_ptr<Watchdog> Watchdog::Start(pid_t pid, Clock::time_point deadline) {
    auto watchdog = std::make_shared<Watchdog>(pid, deadline);
    // The thread starts with every signal blocked, so that signals meant for
    // the caller's process are never handled on it. It holds its own share
    // of the watchdog and is not joined: a stream that is never closed must
    // not keep the caller from exiting.
    sigset_t all;
    sigset_t saved;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    try {
        std::thread([watchdog] { watchdog->Watch(); }).detach();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return watchdog;
}

bool Watchdog::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_.notify_one();
    return killed_;
}

void Watchdog::Watch() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, deadline_, [this] { return stopped_; })) {
        return;
    }
    // Under the lock: Stop, and so the reaping of the child, waits for the kill.
    if (pidFd_.Valid()) {
        ::syscall(SYS_pidfd_send_signal, pidFd_.Get(), SIGKILL, nullptr, 0);
    } else {
        ::kill(pid_, SIGKILL);
    }
    killed_ = true;
}

}  // namespace yelt::core
