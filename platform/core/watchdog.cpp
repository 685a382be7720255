#include "core/watchdog.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "core/child_process.h"

namespace yelt::core {

namespace {

std::atomic<int> gRunningThreads{0};

}  // namespace

int Watchdog::RunningThreads() { return gRunningThreads.load(); }

Watchdog::Watchdog(pid_t pid, Clock::time_point deadline) : pid_(pid), deadline_(deadline) {}

Watchdog::~Watchdog() { Stop(); }

std::shared_ptr<Watchdog> Watchdog::Start(pid_t pid, Clock::time_point deadline) {
    auto watchdog = std::make_shared<Watchdog>(pid, deadline);
    // The thread starts with every signal blocked, so that signals meant for
    // the caller's process are never handled on it. It is joined when the
    // watch ends: a thread left running in this library's code after the
    // stream is closed would crash once the library is unloaded.
    sigset_t all;
    sigset_t saved;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    try {
        gRunningThreads.fetch_add(1);
        watchdog->thread_ = std::thread([raw = watchdog.get()] {
            raw->Watch();
            gRunningThreads.fetch_sub(1);
        });
    } catch (...) {
        gRunningThreads.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return watchdog;
}

bool Watchdog::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    return killed_;
}

void Watchdog::Watch() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, deadline_, [this] { return stopped_; })) {
        return;
    }
    // Under the lock: Stop, and so the reaping of the child, waits for the
    // request, which the child's pid, unreaped, still names. The program's
    // whole group goes, so that nothing it started holds the stream open.
    StopChild(pid_);
    killed_ = true;
}

}  // namespace yelt::core
