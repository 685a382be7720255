// Starting a program by argument list (fork and exec, never a shell) and
// waiting for it with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace yelt::core {

// Where a standard stream of the child comes from: the parent's own stream,
// /dev/null, or a descriptor of the parent (>= 0).
inline constexpr int kInheritStream = -1;
inline constexpr int kNullStream = -2;

struct SpawnOptions {
    bool searchPath = false;     // look a program name without '/' up in PATH
    bool closeOtherFds = false;  // the child gets descriptors 0 to 2 only
    bool detach = false;         // the child is not ours to wait for
    int stdinFrom = kInheritStream;
    int stdoutTo = kInheritStream;
    int stderrTo = kInheritStream;
};

// Starts the program with `args` after its name. Returns its pid (0 for a
// detached child) once it has started to run the program, or -1 with the error
// recorded, exec's own errno when the program could not be run.
pid_t SpawnChild(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options);

struct ChildEnd {
    enum Kind { kExited, kSignaled, kTimedOut, kFailed };
    Kind kind;
    int value;  // the exit status, the signal, or an errno value
};

// A child that is waited for runs the program in a process group of its own
// and ends as the program ended, once the program is reaped. When the caller
// dies, the whole group is killed.

// Has the child (the pid that SpawnChild gave, not yet reaped) kill its
// program's whole group; the child then ends as killed by SIGKILL.
void StopChild(pid_t pid);

// Waits for the child; past `bound` it is stopped as above (killed alone if
// it does not end within a few seconds of that) and reaped.
ChildEnd WaitChild(pid_t pid, std::chrono::milliseconds bound);

}  // namespace yelt::core
