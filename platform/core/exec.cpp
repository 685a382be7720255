/*
 * Runs a program from an argument list and folds its end into one int. Exec rejects bad arguments
 * and turns a failed allocation into ENOMEM; Run maps the option bits to SpawnOptions, spawns, and
 * waits within ExecBound() only if asked to. Each -1 comes with a recorded error.
 */
#include <cerrno>
#include <new>

#include "core/child_process.h"
#include "core/raise_error.h"

namespace yelt::core {
namespace {

// Exec refuses bits outside this mask, so a new option has to be added here too.
constexpr int kKnownOptions = YLIBC_EXEC_WAIT | YLIBC_EXEC_CHECK_STATUS | YLIBC_EXEC_SEARCH_PATH |
                              YLIBC_EXEC_STDIN_NULL | YLIBC_EXEC_STDOUT_NULL | YLIBC_EXEC_STDERR_NULL |
                              YLIBC_EXEC_CLOSE_FDS;

// A program ended by a signal reads, without the status check, as a shell reports it.
constexpr int kSignalStatusBase = 128;

int Run(const char* program, int options, const std::vector<std::string>& args) {
    SpawnOptions spawn;
    spawn.searchPath = (options & YLIBC_EXEC_SEARCH_PATH) != 0;
    spawn.closeOtherFds = (options & YLIBC_EXEC_CLOSE_FDS) != 0;
    // A program that is not waited for must not stay behind as a zombie.
    spawn.detach = (options & YLIBC_EXEC_WAIT) == 0;
    spawn.stdinFrom = (options & YLIBC_EXEC_STDIN_NULL) != 0 ? kNullStream : kInheritStream;
    spawn.stdoutTo = (options & YLIBC_EXEC_STDOUT_NULL) != 0 ? kNullStream : kInheritStream;
    spawn.stderrTo = (options & YLIBC_EXEC_STDERR_NULL) != 0 ? kNullStream : kInheritStream;

    const pid_t pid = SpawnChild(program, args, spawn);
    // SpawnChild has already recorded the error. A detached child gives pid 0, which is no
    // failure.
    if (pid < 0) {
        return -1;
    }
    // Here 0 says only that the program started; its exit status is never seen, even with
    // YLIBC_EXEC_CHECK_STATUS.
    if (spawn.detach) {
        return 0;
    }
    const bool check = (options & YLIBC_EXEC_CHECK_STATUS) != 0;
    const ChildEnd end = WaitChild(pid, ExecBound());
    switch (end.kind) {
    case ChildEnd::kExited:
        if (end.value != 0 && check) {
            YELT_CORE_RAISE(YLIBC_ERR_EXIT_STATUS);
            return -1;
        }
        return end.value;
    case ChildEnd::kSignaled:
        if (check) {
            YELT_CORE_RAISE(YLIBC_ERR_SIGNALED);
            return -1;
        }
        // SIGKILL (9) gives 137, the same as a plain exit with status 137.
        return kSignalStatusBase + end.value;
    case ChildEnd::kTimedOut:
        // A timeout is an error with or without the status check.
        YELT_CORE_RAISE(YLIBC_ERR_TIMEOUT);
        return -1;
    case ChildEnd::kFailed:
        break;
    }
    // For kFailed the value is an errno.
    YELT_CORE_RAISE(end.value);
    return -1;
}

}  // namespace

int Exec(const char* program, int options, const std::vector<std::string>& args) {
    if (program == nullptr || *program == '\0' || (options & ~kKnownOptions) != 0) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    try {
        return Run(program, options, args);
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return -1;
    }
}

}  // namespace yelt::core
