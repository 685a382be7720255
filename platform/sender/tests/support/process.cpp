/*
 * Starts programs with fork and execv and makes sure each is waited for within a bound. Run
 * collects standard output through a pipe until end of file or the deadline, then reaps the
 * program, killing it if it is still there. Child leaves its program running and ends it when the
 * owner is destroyed or assigned over. Both share the same polling wait and the same SIGTERM, then
 * SIGKILL sequence.
 */
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <utility>

namespace yelt::syslog::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the caller's strings, which must stay alive and unchanged until execv.
// The closing null is how execv finds the end of the list.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Waits for the child until the deadline; its exit status or -1.
int Reap(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        // A result of -2 means still running, apart from -1 for a signal or a failed wait. The
        // check follows waitpid, so a child that has already ended is collected even when the
        // deadline has passed.
        if (Clock::now() >= deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void KillAndReap(pid_t pid) {
    kill(pid, SIGTERM);
    if (Reap(pid, Clock::now() + std::chrono::seconds(5)) == -2) {
        kill(pid, SIGKILL);
        Reap(pid, Clock::now() + std::chrono::seconds(5));
    }
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
    // Built before the fork, so that the child allocates no memory between fork and execv.
    std::vector<char*> args = Argv(argv);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The copy on descriptor 1 does not inherit close-on-exec, so it survives execv while both
        // original pipe ends close.
        dup2(pipeFds[1], 1);
        execv(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file.
    close(pipeFds[1]);
    const auto deadline = Clock::now() + bound;
    RunResult result;
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[4096];
        ssize_t got = read(pipeFds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.output.append(buf, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    // The program may close its output before it exits, so the rest of the same deadline covers
    // the wait. The inner -2 becomes -1 here and does not reach the caller.
    int status = Reap(pid, deadline);
    if (status == -2) {
        KillAndReap(pid);
        status = -1;
    }
    result.status = status;
    return result;
}

Child::Child(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args = Argv(argv);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        if (!output.empty()) {
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0) _exit(126);
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(args[0], args.data());
        _exit(127);
    }
}

Child::~Child() { Stop(); }

// The source is left with -1, so its destructor does not kill the child that has moved.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

bool Child::Running() {
    if (pid_ < 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // Once reaped, the number may be given to another process; forgetting it keeps Stop from
    // signalling a stranger.
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::Stop() {
    // The test matters because kill with -1 would signal every process this user may signal.
    if (pid_ > 0) KillAndReap(pid_);
    pid_ = -1;
}

}  // namespace yelt::syslog::testing
