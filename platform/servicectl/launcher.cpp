#include "servicectl/launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/unique_fd.h"
#include "servicectl/job_error.h"

namespace yelt::servicectl {

using common::UniqueFd;

namespace {

// What the intermediate process and the job's process report through the
// close-on-exec pipe. An exec that succeeds closes the pipe without a report.
enum class Step : int {
    kPid = 1,  // from the intermediate process; value: the job's pid
    kReady,    // from the job's process, waiting for the go-ahead; value: its pid
    kFork,
    kSetsid,
    kStdio,
    kCloseFds,
    kGroups,
    kGid,
    kUid,
    kChdir,
    kExec,
};

struct Report {
    Step step;
    int value;
};

const char* StepText(Step step) {
    switch (step) {
    case Step::kFork:
        return "fork";
    case Step::kSetsid:
        return "setsid";
    case Step::kStdio:
        return "redirecting stdin, stdout and stderr";
    case Step::kCloseFds:
        return "closing inherited descriptors";
    case Step::kGroups:
        return "setgroups";
    case Step::kGid:
        return "setgid";
    case Step::kUid:
        return "setuid";
    case Step::kChdir:
        return "chdir to the working directory";
    case Step::kExec:
        return "exec";
    case Step::kPid:
    case Step::kReady:
        break;
    }
    return "starting";
}

// Keeps our descriptors off 0, 1 and 2, so that moving them there cannot
// overwrite one another when the caller runs with a standard stream closed.
UniqueFd AboveStdio(int fd, const std::string& what) {
    if (fd < 0) {
        ThrowErrno(what, errno);
    }
    UniqueFd owner(fd);
    if (fd > 2) {
        return owner;
    }
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        ThrowErrno(what, errno);
    }
    return UniqueFd(moved);
}

// A close-on-exec pipe, both ends above stdio.
void OpenPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ThrowErrno("cannot make a pipe", errno);
    }
    UniqueFd writeOwner(fds[1]);
    readEnd = AboveStdio(fds[0], "cannot place a pipe");
    writeEnd = AboveStdio(writeOwner.Release(), "cannot place a pipe");
}

// Only async-signal-safe calls from here to exec: the caller may have threads.
void WriteReport(int fd, Step step, int value) {
    Report r{step, value};
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
}

[[noreturn]] void Fail(int fd, Step step) {
    WriteReport(fd, step, errno);
    ::_exit(127);
}

struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* workdir;
    const RunIdentity* identity;
    int devNull;
    int log;
    int report;
    int goAhead;       // read end
    int goAheadWrite;  // the caller's alone: closed in the new processes
    int maxFd;
};

// Waits for the caller's go-ahead byte. False when the pipe closes without it
// (the caller gave up or died) or it does not come within kExecWait.
bool AwaitGoAhead(int fd) {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        long long left = kExecWait.count() - spent;
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return false;
        }
        char byte = 0;
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == 1;
    }
}

[[noreturn]] void RunJobProcess(const ChildPlan& plan) {
    // Signal dispositions set to ignore and the signal mask survive exec; the
    // job starts with neither of the caller's.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setsid() < 0) {
        Fail(plan.report, Step::kSetsid);
    }
    if (::dup2(plan.devNull, 0) < 0 || ::dup2(plan.log, 1) < 0 || ::dup2(plan.log, 2) < 0) {
        Fail(plan.report, Step::kStdio);
    }
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < plan.maxFd; ++fd) {
            if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 && errno != EBADF) {
                Fail(plan.report, Step::kCloseFds);
            }
        }
    }
    const RunIdentity& id = *plan.identity;
    if (id.switchUser) {
        if (::setgroups(id.groups.size(), id.groups.data()) != 0) {
            Fail(plan.report, Step::kGroups);
        }
        if (::setgid(id.gid) != 0) {
            Fail(plan.report, Step::kGid);
        }
        if (::setuid(id.uid) != 0) {
            Fail(plan.report, Step::kUid);
        }
    }
    if (::chdir(plan.workdir) != 0) {
        Fail(plan.report, Step::kChdir);
    }
    ::umask(022);
    // Everything that can fail before the exec is behind us; the program runs
    // only once the caller has recorded this process.
    WriteReport(plan.report, Step::kReady, ::getpid());
    if (!AwaitGoAhead(plan.goAhead)) {
        ::_exit(127);
    }
    ::execve(plan.program, plan.argv, plan.envp);
    Fail(plan.report, Step::kExec);
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

int MaxFd() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (1u << 20)) {
        return 1 << 20;
    }
    return static_cast<int>(limit.rlim_cur);
}

// Owns the intermediate process: it only forks and reports, so the wait that
// reaps it is short.
class Intermediate {
public:
    explicit Intermediate(pid_t pid) : pid_(pid) {}
    ~Intermediate() {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Intermediate(const Intermediate&) = delete;
    Intermediate& operator=(const Intermediate&) = delete;

private:
    pid_t pid_;
};

enum class Received {
    kReport,
    kClosed,  // every writer has closed the pipe: the exec succeeded or the processes are gone
    kTimedOut,
};

// Waits up to `deadline` for the next report. Each report is written whole in
// one write of less than PIPE_BUF, so a partial one is only ever a short read.
Received NextReport(int fd, std::chrono::steady_clock::time_point deadline, Report& report) {
    char bytes[sizeof(Report)];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return Received::kTimedOut;
        }
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            ThrowErrno("cannot wait for the job's process", errno);
        }
        if (rc == 0) {
            continue;
        }
        ssize_t n = ::read(fd, bytes + have, sizeof bytes - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ThrowErrno("cannot read from the job's process", errno);
        }
        if (n == 0) {
            return Received::kClosed;
        }
        have += static_cast<std::size_t>(n);
    }
    std::memcpy(&report, bytes, sizeof report);
    return Received::kReport;
}

[[noreturn]] void ThrowStep(const std::string& program, const Report& r) {
    ThrowErrno("cannot start " + program + ": " + StepText(r.step), r.value);
}

[[noreturn]] void ThrowNoExec(const std::string& program, pid_t job) {
    if (job > 0) {
        ::kill(job, SIGKILL);
    }
    throw JobError("cannot start " + program + ": no exec within " + std::to_string(kExecWait.count()) + " ms");
}

}  // namespace

void HeldJob::Release() {
    ssize_t n;
    do {
        n = ::write(goAhead_.Get(), "", 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        ThrowErrno("cannot start " + program_ + ": cannot let its process go on", errno);
    }
    for (;;) {
        Report r{};
        switch (NextReport(reports_.Get(), deadline_, r)) {
        case Received::kClosed:
            return;
        case Received::kTimedOut:
            ThrowNoExec(program_, pid_);
        case Received::kReport:
            break;
        }
        if (r.step != Step::kPid && r.step != Step::kReady) {
            ThrowStep(program_, r);
        }
    }
}

HeldJob LaunchHeld(const JobDefinition& def, const RunIdentity& identity, const std::string& logFile) {
    std::vector<std::string> argvText = {def.command};
    argvText.insert(argvText.end(), def.args.begin(), def.args.end());
    std::vector<std::string> envText = JobEnvironment(identity, def.env);
    std::vector<char*> argv = Pointers(argvText);
    std::vector<char*> envp = Pointers(envText);

    UniqueFd devNull = AboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC), "cannot open /dev/null");
    UniqueFd log =
        AboveStdio(::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0640),
                   "cannot open log file " + logFile);
    HeldJob held;
    held.program_ = def.command;
    UniqueFd reportWrite;
    UniqueFd goAheadRead;
    OpenPipe(held.reports_, reportWrite);
    OpenPipe(goAheadRead, held.goAhead_);

    ChildPlan plan{def.command.c_str(), argv.data(),         envp.data(), def.workdir.c_str(),
                   &identity,           devNull.Get(),       log.Get(),   reportWrite.Get(),
                   goAheadRead.Get(),   held.goAhead_.Get(), MaxFd()};

    held.deadline_ = std::chrono::steady_clock::now() + kExecWait;
    pid_t middle = ::fork();
    if (middle < 0) {
        ThrowErrno("cannot fork", errno);
    }
    if (middle == 0) {
        // The intermediate process: its child, the job, is handed to init when
        // it exits, so the job is never the caller's child. Only the caller
        // may hold the go-ahead's write end, so that its death is seen.
        ::close(plan.goAheadWrite);
        pid_t job = ::fork();
        if (job == 0) {
            RunJobProcess(plan);
        }
        if (job < 0) {
            Fail(plan.report, Step::kFork);
        }
        WriteReport(plan.report, Step::kPid, job);
        ::_exit(0);
    }
    Intermediate reaped(middle);
    reportWrite.Reset();
    pid_t job = 0;
    for (;;) {
        Report r{};
        switch (NextReport(held.reports_.Get(), held.deadline_, r)) {
        case Received::kClosed:
            throw JobError("cannot start " + def.command + ": " +
                           (job > 0 ? "its process ended before exec" : "no process was made"));
        case Received::kTimedOut:
            ThrowNoExec(def.command, job);
        case Received::kReport:
            break;
        }
        if (r.step == Step::kPid) {
            job = r.value;
        } else if (r.step == Step::kReady) {
            held.pid_ = r.value;
            break;
        } else {
            ThrowStep(def.command, r);
        }
    }
    held.goAheadRead_ = std::move(goAheadRead);
    return held;
}

}  // namespace yelt::servicectl
