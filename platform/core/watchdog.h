// Kills a program when its bound passes while the caller is still busy with
// it, reading its output say, so that a reader blocked on its pipe gets end of
// file instead of waiting for as long as the program runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace yelt::core {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    // Watches the child `pid` of SpawnChild, which must stay unreaped until
    // Stop has returned. Throws std::system_error when no thread can be started.
    static std::shared_ptr<Watchdog> Start(pid_t pid, Clock::time_point deadline);

    // Ends the watch and waits for its thread; true when the program had
    // already been killed.
    bool Stop();

    // How many watch threads are running their code just now, for tests.
    static int RunningThreads();

    Watchdog(pid_t pid, Clock::time_point deadline);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch();

    const pid_t pid_;
    const Clock::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool killed_ = false;
    std::thread thread_;
};

}  // namespace yelt::core
