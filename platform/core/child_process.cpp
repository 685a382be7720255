#include "core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "common/unique_fd.h"
#include "core/core_impl.h"
#include "core/raise_error.h"

namespace yelt::core {
namespace {

using common::UniqueFd;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a program may take to reach exec, and a killed one to be reaped.
constexpr milliseconds kStartBound = std::chrono::seconds(10);
constexpr milliseconds kReapBound = std::chrono::seconds(5);

// The guardian of a program kills it by itself this long after the bound of
// its caller, which should have done so long before.
constexpr milliseconds kGuardianMargin = 2 * kReapBound;

// A real-time signal, queued however many come, so that a stray one sent to
// the guardian never hides the one that counts.
int StopSignal() { return SIGRTMIN; }

unsigned GuardianBoundSeconds() {
    const auto bound = std::chrono::ceil<std::chrono::seconds>(ExecBound() + kGuardianMargin);
    return static_cast<unsigned>(std::clamp<long long>(bound.count(), 1, INT_MAX));
}

// Moves a descriptor to 3 or above, close-on-exec, so that it can never be
// mistaken for a standard stream while the child's streams are arranged.
bool MoveAboveStandard(UniqueFd& fd) {
    if (fd.Get() > 2) {
        return true;
    }
    const int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return false;
    }
    fd.Reset(moved);
    return true;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// PATH is searched before fork, where allocating is still allowed.
bool ResolveProgram(const std::string& program, bool searchPath, std::string& resolved) {
    if (!searchPath || program.find('/') != std::string::npos) {
        resolved = program;
        return true;
    }
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr && *env != '\0' ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    for (;;) {
        const auto end = path.find(':', at);
        std::string directory = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (directory.empty()) {
            directory = ".";
        }
        const std::string candidate = directory + "/" + program;
        if (IsExecutableFile(candidate)) {
            resolved = candidate;
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        at = end + 1;
    }
}

// All the child needs, prepared before fork.
struct ChildPlan {
    const char* path;
    char* const* argv;
    int streams[3];  // a descriptor, or kInheritStream
    int errorPipe;   // close-on-exec: closes unread when exec succeeds
    bool closeOtherFds;
    bool detach;
    sigset_t mask;
    pid_t parent;            // the caller, recorded before fork
    int stopSignal;          // has the guardian kill the program's group
    unsigned guardianBound;  // seconds; the guardian's own bound, past the caller's
};

// Between fork and exec only async-signal-safe calls: the parent may have had
// other threads, holding locks that will never be released here.
[[noreturn]] void ExitWithError(int errorPipe, int err) noexcept {
    [[maybe_unused]] const ssize_t ignored = ::write(errorPipe, &err, sizeof err);
    ::_exit(127);
}

// Runs the program in the process that calls it: streams, descriptors and
// signals as the program should find them, then exec.
[[noreturn]] void ExecProgram(const ChildPlan& plan) noexcept {
    auto fail = [&plan](int err) { ExitWithError(plan.errorPipe, err); };
    for (int target = 0; target < 3; ++target) {
        const int source = plan.streams[target];
        if (source < 0) {
            continue;
        }
        if (::dup2(source, target) < 0) {
            fail(errno);
        }
    }
    if (plan.closeOtherFds) {
        if (plan.errorPipe > 3) {
            ::close_range(3, static_cast<unsigned>(plan.errorPipe) - 1, 0);
        }
        ::close_range(static_cast<unsigned>(plan.errorPipe) + 1, ~0U, 0);
    }
    // The parent's handlers must not run here, and what it ignores (SIGPIPE, say)
    // the program should not inherit.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
    ::execv(plan.path, plan.argv);
    ExitWithError(plan.errorPipe, errno);
}

// Ends the guardian as the program ended, so that its caller reads the
// program's own status: the same exit status, or death by the same signal.
[[noreturn]] void EndAsProgramEnded(int status) noexcept {
    if (WIFEXITED(status)) {
        ::_exit(WEXITSTATUS(status));
    }
    const int sig = WTERMSIG(status);
    // The program may have dumped core; a copy of the caller's memory must not follow.
    ::prctl(PR_SET_DUMPABLE, 0);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, sig);
    ::kill(::getpid(), sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Only a signal whose default is not to end a process gets here.
    ::_exit(128 + sig);
}

// The child that the caller waits for is a guardian that starts the program
// as the leader of a process group of its own, so that the program and all
// that it starts can be killed at once: when the caller asks (its bound has
// passed), when the caller dies, or past the guardian's own bound. A signal on
// the parent's death reaches the direct child only, and a program cannot be
// made to pass it on, so the guardian stays between caller and program, never
// exec'd. It reaps the program before it ends as the program ended, so a
// caller that has reaped the guardian knows the program gone. It runs with
// every signal blocked (as fork left it) and takes the ones it waits for
// synchronously, so no handler of the caller ever runs here; what else reaches
// it stays pending and unheeded.
[[noreturn]] void RunGuardian(const ChildPlan& plan) noexcept {
    auto fail = [&plan](int err) { ExitWithError(plan.errorPipe, err); };
    if (::prctl(PR_SET_PDEATHSIG, plan.stopSignal) != 0) {
        fail(errno);
    }
    // A caller that died before the line above sends no signal any more,
    // and its child has been handed to another parent already.
    if (::getppid() != plan.parent) {
        ::_exit(127);
    }
    // A caller that ignores SIGCHLD would have the program reaped unseen.
    struct sigaction childAction {};
    childAction.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &childAction, nullptr);

    const pid_t guardian = ::getpid();
    const pid_t program = ::_Fork();
    if (program < 0) {
        fail(errno);
    }
    if (program == 0) {
        if (::setpgid(0, 0) != 0) {
            fail(errno);
        }
        // Killed with the guardian, should anyone kill it alone.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            fail(errno);
        }
        if (::getppid() != guardian) {
            ::_exit(127);
        }
        ExecProgram(plan);
    }
    // The program makes the same call: whichever comes first, the group
    // exists before the guardian heeds any request to kill it. This one
    // fails only once the program has made it and gone on to exec.
    ::setpgid(program, program);
    // The guardian holds nothing of the caller's: a pipe end or a socket kept
    // open here would outlive the caller's own close of it for as long as
    // the program runs. Its copy of the exec-error pipe goes too, so that the
    // caller reads the program's exec alone.
    ::close_range(0, ~0U, 0);
    ::alarm(plan.guardianBound);

    sigset_t awaited;
    ::sigemptyset(&awaited);
    ::sigaddset(&awaited, SIGCHLD);
    ::sigaddset(&awaited, SIGALRM);
    ::sigaddset(&awaited, plan.stopSignal);
    bool killed = false;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(program, &status, WNOHANG);
        if (done == program) {
            EndAsProgramEnded(status);
        }
        if (done < 0 && errno != EINTR) {
            ::_exit(127);
        }
        siginfo_t info{};
        const int sig = ::sigwaitinfo(&awaited, &info);
        // The stop signal counts only from the caller: the kernel sends it
        // as from the caller when the caller dies, and the caller sends it
        // when the bound passes.
        const bool stop = sig == SIGALRM || (sig == plan.stopSignal && info.si_pid == plan.parent);
        if (stop && !killed) {
            // The group's id is the program's pid, its own until reaped here.
            ::kill(-program, SIGKILL);
            killed = true;
        }
    }
}

[[noreturn]] void RunChild(const ChildPlan& plan) noexcept {
    if (!plan.detach) {
        RunGuardian(plan);
    }
    // The grandchild runs the program; init reaps it.
    const pid_t pid = ::_Fork();
    if (pid < 0) {
        ExitWithError(plan.errorPipe, errno);
    }
    if (pid > 0) {
        ::_exit(0);
    }
    ExecProgram(plan);
}

// Reads the errno that the child writes when it cannot run the program; EOF
// means it did. 0, the child's errno, or ETIMEDOUT.
int ReadExecResult(int fd) {
    const auto deadline = Clock::now() + kStartBound;
    int err = 0;
    std::size_t got = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return ETIMEDOUT;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return got == sizeof err ? err : 0;
        }
        got += static_cast<std::size_t>(n);
        if (got == sizeof err) {
            return err;
        }
    }
}

// Blocks every signal for the lifetime of the object (fork happens inside),
// so that no handler runs in the child before it has reset them.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;
    const sigset_t& Saved() const { return saved_; }

private:
    sigset_t saved_;
};

}  // namespace

pid_t SpawnChild(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options) {
    std::string path;
    if (!ResolveProgram(program, options.searchPath, path)) {
        YELT_CORE_RAISE(ENOENT);
        return -1;
    }
    std::vector<std::string> texts;
    texts.reserve(args.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    UniqueFd devNull;
    const bool needsNull =
        options.stdinFrom == kNullStream || options.stdoutTo == kNullStream || options.stderrTo == kNullStream;
    if (needsNull) {
        devNull.Reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!devNull.Valid() || !MoveAboveStandard(devNull)) {
            YELT_CORE_RAISE(errno);
            return -1;
        }
    }
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        YELT_CORE_RAISE(errno);
        return -1;
    }
    UniqueFd errorRead(pipeEnds[0]);
    UniqueFd errorWrite(pipeEnds[1]);
    if (!MoveAboveStandard(errorRead) || !MoveAboveStandard(errorWrite)) {
        YELT_CORE_RAISE(errno);
        return -1;
    }

    // A given descriptor that is already a standard stream of the parent is
    // duplicated above them first, like the others.
    const int requested[3] = {options.stdinFrom, options.stdoutTo, options.stderrTo};
    UniqueFd copies[3];
    ChildPlan plan{path.c_str(),   argv.data(), {-1, -1, -1}, errorWrite.Get(), options.closeOtherFds,
                   options.detach, {},          ::getpid(),   StopSignal(),     GuardianBoundSeconds()};
    for (int i = 0; i < 3; ++i) {
        if (requested[i] == kNullStream) {
            plan.streams[i] = devNull.Get();
        } else if (requested[i] >= 0 && requested[i] <= 2) {
            copies[i].Reset(::fcntl(requested[i], F_DUPFD_CLOEXEC, 3));
            if (!copies[i].Valid()) {
                YELT_CORE_RAISE(errno);
                return -1;
            }
            plan.streams[i] = copies[i].Get();
        } else {
            plan.streams[i] = requested[i];
        }
    }

    pid_t pid = -1;
    {
        SignalBlock block;
        plan.mask = block.Saved();
        pid = ::fork();
        if (pid == 0) {
            RunChild(plan);
        }
    }
    if (pid < 0) {
        YELT_CORE_RAISE(errno);
        return -1;
    }
    errorWrite.Reset();
    const int execError = ReadExecResult(errorRead.Get());
    if (options.detach) {
        // The intermediate child exits at once.
        WaitChild(pid, kStartBound);
    }
    if (execError != 0) {
        if (!options.detach) {
            WaitChild(pid, kStartBound);
        }
        YELT_CORE_RAISE(execError);
        return -1;
    }
    return options.detach ? 0 : pid;
}

void StopChild(pid_t pid) { ::kill(pid, StopSignal()); }

ChildEnd WaitChild(pid_t pid, milliseconds bound) {
    // A pidfd becomes readable when the child ends, so the wait needs no polling.
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    auto wait = [&](milliseconds limit, int& status) -> int {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                return 0;
            }
            if (done < 0 && errno != EINTR) {
                return errno;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return ETIMEDOUT;
            }
            if (pidFd.Valid()) {
                pollfd entry{pidFd.Get(), POLLIN, 0};
                ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            } else {
                std::this_thread::sleep_for(std::min(left, milliseconds(10)));
            }
        }
    };
    int status = 0;
    const int err = wait(bound, status);
    if (err == ETIMEDOUT) {
        StopChild(pid);
        // Only a child that does not heed the request (the intermediate one
        // of a detached program, a guardian that cannot run) is killed alone.
        if (wait(kReapBound, status) == ETIMEDOUT) {
            ::kill(pid, SIGKILL);
            wait(kReapBound, status);
        }
        return {ChildEnd::kTimedOut, 0};
    }
    if (err != 0) {
        return {ChildEnd::kFailed, err};
    }
    if (WIFSIGNALED(status)) {
        return {ChildEnd::kSignaled, WTERMSIG(status)};
    }
    return {ChildEnd::kExited, WEXITSTATUS(status)};
}

}  // namespace yelt::core
