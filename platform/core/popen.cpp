// Pipes to and from programs, without a shell.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <unordered_map>

#include "common/unique_fd.h"
#include "core/child_process.h"
#include "core/raise_error.h"
#include "core/watchdog.h"

namespace yelt::core {
namespace {

using common::UniqueFd;
using Clock = Watchdog::Clock;

// The program behind an open stream, for Pclose to wait for.
struct StreamChild {
    pid_t pid = -1;
    Clock::time_point deadline;
    std::shared_ptr<Watchdog> watchdog;
};

class StreamChildren {
public:
    void Add(FILE* stream, StreamChild child) {
        std::lock_guard lock(mutex_);
        children_[stream] = std::move(child);
    }
    // The stream's program, removed from the map; a pid of -1 for a stream that is not ours.
    StreamChild Take(FILE* stream) {
        std::lock_guard lock(mutex_);
        const auto found = children_.find(stream);
        if (found == children_.end()) {
            return {};
        }
        StreamChild child = std::move(found->second);
        children_.erase(found);
        return child;
    }

private:
    std::mutex mutex_;
    std::unordered_map<FILE*, StreamChild> children_;
};

StreamChildren& Children() {
    static StreamChildren children;
    return children;
}

// For a program whose stream could not be set up: nobody will talk to it.
void KillAndReap(pid_t pid) { WaitChild(pid, std::chrono::milliseconds(0)); }

FILE* Open(const char* program, bool reading, const std::vector<std::string>& args) {
    // The bound counts from the start, so it holds however the time is spent:
    // reading the stream, or waiting in Pclose.
    const Clock::time_point deadline = Clock::now() + ExecBound();
    int ends[2];
    // Close-on-exec, so that no other program started meanwhile holds an end
    // open and keeps the stream from reaching its end.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        YELT_CORE_RAISE(errno);
        return nullptr;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    UniqueFd& childEnd = reading ? writeEnd : readEnd;
    UniqueFd& ownEnd = reading ? readEnd : writeEnd;

    SpawnOptions spawn;
    spawn.closeOtherFds = true;
    spawn.stdinFrom = reading ? kNullStream : childEnd.Get();
    spawn.stdoutTo = reading ? childEnd.Get() : kNullStream;
    spawn.stderrTo = kNullStream;
    const pid_t pid = SpawnChild(program, args, spawn);
    if (pid < 0) {
        return nullptr;
    }
    childEnd.Reset();

    StreamChild child{pid, deadline, nullptr};
    try {
        child.watchdog = Watchdog::Start(pid, deadline);
    } catch (const std::system_error& error) {
        KillAndReap(pid);
        YELT_CORE_RAISE(error.code().value() != 0 ? error.code().value() : EAGAIN);
        return nullptr;
    } catch (const std::bad_alloc&) {
        KillAndReap(pid);
        YELT_CORE_RAISE(ENOMEM);
        return nullptr;
    }

    FILE* stream = ::fdopen(ownEnd.Get(), reading ? "r" : "w");
    if (stream == nullptr) {
        YELT_CORE_RAISE(errno);
        child.watchdog->Stop();
        KillAndReap(pid);
        return nullptr;
    }
    ownEnd.Release();
    try {
        Children().Add(stream, child);
    } catch (const std::bad_alloc&) {
        ::fclose(stream);
        child.watchdog->Stop();
        KillAndReap(pid);
        YELT_CORE_RAISE(ENOMEM);
        return nullptr;
    }
    return stream;
}

}  // namespace

FILE* Popen(const char* program, const char* mode, const std::vector<std::string>& args) {
    if (program == nullptr || *program == '\0' || mode == nullptr ||
        (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "w") != 0)) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    try {
        return Open(program, mode[0] == 'r', args);
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return nullptr;
    }
}

int Pclose(FILE* stream) {
    if (stream == nullptr) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const StreamChild child = Children().Take(stream);
    if (child.pid < 0) {
        // Not a stream of Popen: closing it is its owner's business.
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const bool closed = ::fclose(stream) == 0;
    const int closeError = errno;
    // From here the wait below keeps the bound; the watchdog may have killed
    // the program already.
    const bool killed = child.watchdog->Stop();
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(child.deadline - Clock::now()),
                               std::chrono::milliseconds(0));
    const ChildEnd end = WaitChild(child.pid, left);
    switch (end.kind) {
    case ChildEnd::kExited:
        if (!closed) {
            YELT_CORE_RAISE(closeError);
            return -1;
        }
        return end.value;
    case ChildEnd::kSignaled:
        // A program that ended by itself before the watchdog came gives its
        // own status; one the watchdog killed outlived its bound.
        YELT_CORE_RAISE(killed && end.value == SIGKILL ? YLIBC_ERR_TIMEOUT : YLIBC_ERR_SIGNALED);
        return -1;
    case ChildEnd::kTimedOut:
        YELT_CORE_RAISE(YLIBC_ERR_TIMEOUT);
        return -1;
    case ChildEnd::kFailed:
        break;
    }
    YELT_CORE_RAISE(end.value);
    return -1;
}

}  // namespace yelt::core
