#include "launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/unique_fd.h"
#include "job_error.h"

namespace yelt::servicectl {

using fs::UniqueFd;

namespace {

// What the intermediate process and the job's process report through the
// close-on-exec pipe. An exec that succeeds closes the pipe without a report.
enum class Step : int {
    kPid = 1,  // value: the job's pid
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
        case Step::kFork: return "fork";
        case Step::kSetsid: return "setsid";
        case Step::kStdio: return "redirecting stdin, stdout and stderr";
        case Step::kCloseFds: return "closing inherited descriptors";
        case Step::kGroups: return "setgroups";
        case Step::kGid: return "setgid";
        case Step::kUid: return "setuid";
        case Step::kChdir: return "chdir to the working directory";
        case Step::kExec: return "exec";
        case Step::kPid: break;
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
    int maxFd;
};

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
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (1u << 20)) {
        return 1 << 20;
    }
    return static_cast<int>(limit.rlim_cur);
}

void ReapIntermediate(pid_t pid) {
    // The intermediate process only forks and reports, so this wait is short.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reads the pipe until every writer has closed it or the deadline passes.
// Returns false on timeout.
bool ReadReports(int fd, std::vector<Report>& reports) {
    auto deadline = std::chrono::steady_clock::now() + kExecWait;
    std::vector<char> bytes;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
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
        char chunk[256];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ThrowErrno("cannot read from the job's process", errno);
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    for (std::size_t at = 0; at + sizeof(Report) <= bytes.size(); at += sizeof(Report)) {
        Report r;
        std::memcpy(&r, bytes.data() + at, sizeof r);
        reports.push_back(r);
    }
    return true;
}

}  // namespace

pid_t LaunchDetached(const JobDefinition& def, const RunIdentity& identity, const std::string& logFile) {
    std::vector<std::string> argvText = {def.command};
    argvText.insert(argvText.end(), def.args.begin(), def.args.end());
    std::vector<std::string> envText = JobEnvironment(identity, def.env);
    std::vector<char*> argv = Pointers(argvText);
    std::vector<char*> envp = Pointers(envText);

    UniqueFd devNull = AboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC), "cannot open /dev/null");
    UniqueFd log = AboveStdio(::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0640),
                              "cannot open log file " + logFile);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ThrowErrno("cannot make a pipe", errno);
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd = AboveStdio(pipeFds[1], "cannot place the pipe");

    ChildPlan plan{def.command.c_str(), argv.data(), envp.data(), def.workdir.c_str(), &identity,
                   devNull.Get(),       log.Get(),   writeEnd.Get(), MaxFd()};

    pid_t middle = ::fork();
    if (middle < 0) {
        ThrowErrno("cannot fork", errno);
    }
    if (middle == 0) {
        // The intermediate process: its child, the job, is handed to init when
        // it exits, so the job is never the caller's child.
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
    writeEnd.Reset();
    std::vector<Report> reports;
    bool finished = false;
    try {
        finished = ReadReports(readEnd.Get(), reports);
    } catch (...) {
        ReapIntermediate(middle);
        throw;
    }
    ReapIntermediate(middle);

    pid_t job = 0;
    for (const Report& r : reports) {
        if (r.step == Step::kPid) {
            job = r.value;
        }
    }
    for (const Report& r : reports) {
        if (r.step != Step::kPid) {
            ThrowErrno(std::string("cannot start ") + def.command + ": " + StepText(r.step), r.value);
        }
    }
    if (job <= 0) {
        throw JobError("cannot start " + def.command + ": no process was made");
    }
    if (!finished) {
        ::kill(job, SIGKILL);
        throw JobError("cannot start " + def.command + ": no exec within " + std::to_string(kExecWait.count()) + " ms");
    }
    return job;
}

}  // namespace yelt::servicectl
