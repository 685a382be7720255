/*
 * Runs a child with a file as its input and a pipe for each output stream, and gathers both
 * streams in a single poll loop. Both must be emptied while the child runs, because a full pipe
 * would block it and it would never exit. The loop ends with the child's exit status or, at the
 * deadline, with a kill.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "common/unique_fd.h"
#include "support/child_process.h"

namespace orvanel::test {
namespace {

using yelt::common::UniqueFd;
using Clock = std::chrono::steady_clock;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    // Just the read end is made non-blocking; the program sees an ordinary blocking pipe.
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    ::fcntl(pipe.read.Get(), F_SETFL, O_NONBLOCK);
    return pipe;
}

// Reads what is there now; false at end of file or on error.
bool Drain(int fd, std::string& into) {
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            into.append(buffer.data(), static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN means empty for now with a writer still there; a read of 0 means that the last
        // write end is closed.
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& input) {
    const auto deadline = Clock::now() + timeout;
    UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        throw std::runtime_error("cannot open " + input + " as the standard input of " + argv.at(0));
    }
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    ChildProcess child(argv, {in.Get(), out.write.Get(), err.write.Get()});
    // The child has its own copies. A write end left open here would keep the pipes from ever
    // reaching end of file.
    in.Reset();
    out.write.Reset();
    err.write.Reset();

    ProgramResult result;
    bool outOpen = true;
    bool errOpen = true;
    for (;;) {
        // With a deadline of now this is a look, not a wait; the waiting is left to poll.
        if (const auto status = child.WaitUntil(Clock::now())) {
            result.status = *status;
            break;
        }
        // Rounded up, so that 0.4 ms left becomes 1 and not a timeout before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // The result keeps status -1 and whatever output was gathered up to here.
            child.Kill();
            result.timed_out = true;
            return result;
        }
        // Woken by output or by the program's end, whichever comes first.
        std::array<pollfd, 3> fds{{{outOpen ? out.read.Get() : -1, POLLIN, 0},
                                   {errOpen ? err.read.Get() : -1, POLLIN, 0},
                                   {child.EndDescriptor(), POLLIN, 0}}};
        ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        // A stream at its end is passed to poll as -1, which poll ignores; otherwise its hangup
        // would wake every round at once.
        if (outOpen) {
            outOpen = Drain(out.read.Get(), result.out);
        }
        if (errOpen) {
            errOpen = Drain(err.read.Get(), result.err);
        }
    }
    // The program may have written between the last round and its exit, so what still lies in the
    // pipes is taken here.
    if (outOpen) {
        Drain(out.read.Get(), result.out);
    }
    if (errOpen) {
        Drain(err.read.Get(), result.err);
    }
    return result;
}

std::string Describe(const std::vector<std::string>& argv, const ProgramResult& result) {
    std::string text;
    // The quotes show where each argument begins and ends, even an empty one or one with spaces.
    for (const std::string& arg : argv) {
        text += "'" + arg + "' ";
    }
    text += "-> status " + std::to_string(result.status) + (result.timed_out ? " (timed out)" : "") +
            "\nstdout: " + result.out + "\nstderr: " + result.err;
    return text;
}

}  // namespace orvanel::test
