/*
 * Runs a program as a child process and gives back its exit status with what it wrote to stdout
 * and stderr. RunProgram ties a new pipe to each of the two streams, then repeats a short poll,
 * Drain and a non-blocking waitpid until the child has ended or the deadline has passed. Fd owns
 * the pipe ends, so leaving by a return or a throw closes them. Describe joins the arguments and a
 * result into one readable text.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace orvanel::test {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        // With -1 stored, a second Reset or the destructor closes nothing; RunProgram relies on
        // this when it closes the write ends early.
        fd_ = -1;
    }

private:
    int fd_;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe MakePipe() {
    int fds[2];
    // Close-on-exec drops the original pipe ends at execv, while the copies made by dup2 lack the
    // flag and stay open in the program.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Reads what is there now; false at end of file or on error.
bool Drain(int fd, std::string& into) {
    std::array<char, 65536> buffer;
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            into.append(buffer.data(), static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // True means the pipe is empty for now, which needs a non-blocking descriptor; on a
        // blocking one the read above would wait instead.
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& input) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // The pointers borrow from argv and stay valid in the child, since fork copies the memory.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    Pipe out = MakePipe();
    Pipe err = MakePipe();
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out.write.Get(), STDOUT_FILENO) < 0 ||
            dup2(err.write.Get(), STDERR_FILENO) < 0) {
            // _exit skips the exit handlers and stdio buffers copied from the parent. Status 126
            // marks a failed redirection, 127 a failed execv.
            _exit(126);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end, the matching read end could not reach end of file.
    out.write.Reset();
    err.write.Reset();
    fcntl(out.read.Get(), F_SETFL, O_NONBLOCK);
    fcntl(err.read.Get(), F_SETFL, O_NONBLOCK);

    ProgramResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool outOpen = true;
    bool errOpen = true;
    int waitStatus = 0;
    bool exited = false;
    while (!exited) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie stays; its wait status is not decoded.
            waitpid(pid, &waitStatus, 0);
            result.timed_out = true;
            break;
        }
        // A short poll so that the program's own exit is noticed even while
        // a descendant holds the pipes open.
        std::array<pollfd, 2> fds{{{outOpen ? out.read.Get() : -1, POLLIN, 0},
                                   {errOpen ? err.read.Get() : -1, POLLIN, 0}}};
        // poll skips entries of -1, so a stream at end of file no longer wakes it; with both
        // closed this is a 20 ms sleep.
        poll(fds.data(), fds.size(), 20);
        if (outOpen) {
            outOpen = Drain(out.read.Get(), result.out);
        }
        if (errOpen) {
            errOpen = Drain(err.read.Get(), result.err);
        }
        exited = waitpid(pid, &waitStatus, WNOHANG) == pid;
    }
    // The child may have written between the last Drain and its exit, and those bytes still wait
    // in the pipes.
    if (exited) {
        if (outOpen) {
            Drain(out.read.Get(), result.out);
        }
        if (errOpen) {
            Drain(err.read.Get(), result.err);
        }
        // A child ended by a signal has no exit status, so result.status keeps its initial value.
        if (WIFEXITED(waitStatus)) {
            result.status = WEXITSTATUS(waitStatus);
        }
    }
    return result;
}

std::string Describe(const std::vector<std::string>& argv, const ProgramResult& result) {
    std::string text;
    for (const std::string& arg : argv) {
        text += "'" + arg + "' ";
    }
    text += "-> status " + std::to_string(result.status) + (result.timed_out ? " (timed out)" : "") +
            "\nstdout: " + result.out + "\nstderr: " + result.err;
    return text;
}

}  // namespace orvanel::test
