#include "support/child_process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orvanel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long an ended program is given to go after each signal.
constexpr auto kStopBound = 5s;

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildStreams streams) {
    if (argv.empty()) {
        throw std::invalid_argument("no program to run");
    }
    // Made before the fork: the child calls only what is safe between fork
    // and exec in a program that may have threads.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int wanted[] = {streams.in, streams.out, streams.err};
        for (int target = 0; target < 3; ++target) {
            if (wanted[target] >= 0 && ::dup2(wanted[target], target) < 0) {
                ::_exit(126);
            }
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The child cannot be reaped before this, so its number names it still.
    // (The system call itself: the C library's declaration of pidfd_open is
    // not usable from C++ in every version.)
    pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!pidfd_.Valid()) {
        Kill();
        throw std::runtime_error("pidfd_open failed");
    }
}

ChildProcess::~ChildProcess() { Stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), status_(std::exchange(other.status_, {})) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Stop();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        status_ = std::exchange(other.status_, {});
    }
    return *this;
}

bool ChildProcess::Running() { return pid_ > 0 && !WaitUntil(Clock::now()).has_value(); }

std::optional<int> ChildProcess::WaitUntil(Clock::time_point deadline) {
    if (pid_ <= 0) {
        return status_.value_or(-1);
    }
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            Forget();
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_;
        }
        if (reaped < 0 && errno != EINTR) {
            // Not ours to wait for any more (reaped elsewhere).
            Forget();
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            return std::nullopt;
        }
        // Without its descriptor (its making failed) the end is looked for
        // every few milliseconds instead.
        const auto wait = pidfd_.Valid() ? left : std::min(left, std::chrono::milliseconds(10));
        pollfd end{pidfd_.Get(), POLLIN, 0};
        ::poll(&end, 1, static_cast<int>(wait.count()));
    }
}

void ChildProcess::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        WaitUntil(Clock::now() + kStopBound);
    }
}

void ChildProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!WaitUntil(Clock::now() + kStopBound).has_value()) {
        Kill();
    }
    // One that outlives even SIGKILL is left to the sandbox's end.
    Forget();
}

void ChildProcess::Forget() {
    pid_ = -1;
    pidfd_.Reset();
}

}  // namespace orvanel::test
