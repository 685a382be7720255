// Pipes to and from programs, without a shell.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "child_process.h"
#include "common/unique_fd.h"
#include "raise_error.h"

namespace yelt::core {
namespace {

using fs::UniqueFd;

// The program behind each open stream, for Pclose to wait for.
class StreamChildren {
public:
    void Add(FILE* stream, pid_t pid) {
        std::lock_guard lock(mutex_);
        children_[stream] = pid;
    }
    // The stream's pid, removed from the map; -1 for a stream that is not ours.
    pid_t Take(FILE* stream) {
        std::lock_guard lock(mutex_);
        const auto found = children_.find(stream);
        if (found == children_.end()) {
            return -1;
        }
        const pid_t pid = found->second;
        children_.erase(found);
        return pid;
    }

private:
    std::mutex mutex_;
    std::unordered_map<FILE*, pid_t> children_;
};

StreamChildren& Children() {
    static StreamChildren children;
    return children;
}

FILE* Open(const char* program, bool reading, const std::vector<std::string>& args) {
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

    FILE* stream = ::fdopen(ownEnd.Get(), reading ? "r" : "w");
    if (stream == nullptr) {
        YELT_CORE_RAISE(errno);
        ownEnd.Reset();  // the program sees its pipe end and goes
        WaitChild(pid, ExecBound());
        return nullptr;
    }
    ownEnd.Release();
    try {
        Children().Add(stream, pid);
    } catch (const std::bad_alloc&) {
        ::fclose(stream);
        WaitChild(pid, ExecBound());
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
    const pid_t pid = Children().Take(stream);
    if (pid < 0) {
        // Not a stream of Popen: closing it is its owner's business.
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const bool closed = ::fclose(stream) == 0;
    const int closeError = errno;
    const ChildEnd end = WaitChild(pid, ExecBound());
    switch (end.kind) {
    case ChildEnd::kExited:
        if (!closed) {
            YELT_CORE_RAISE(closeError);
            return -1;
        }
        return end.value;
    case ChildEnd::kSignaled:
        YELT_CORE_RAISE(YLIBC_ERR_SIGNALED);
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
