// A program started by argument list (no shell), owned by the test: stopped
// and reaped when its owner goes, every wait on it bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace orvanel::test {

// The descriptors that become a child's standard input, output and error; -1
// leaves it the test program's own.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts argv[0], a path, with the arguments; throws when it cannot fork.
    // A program that cannot be executed exits with status 127.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildStreams streams = {});
    // SIGTERM, then SIGKILL if it has not ended within a bound.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Readable once the child has ended, for a poll that also waits on its
    // output; -1 when there is no child.
    int EndDescriptor() const { return pidfd_.Get(); }

    // False once the child has ended (it is reaped then).
    bool Running();
    // Waits for the end until the deadline: the exit status, -1 when a
    // signal ended it, or nothing when it still runs. Once the child is
    // reaped, by this or by Running, its status stays the answer.
    std::optional<int> WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Ends it with SIGKILL and reaps it.
    void Kill();

private:
    void Stop();
    void Forget();

    pid_t pid_ = -1;
    yelt::common::UniqueFd pidfd_;
    std::optional<int> status_;
};

}  // namespace orvanel::test
