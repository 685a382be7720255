/*
 * Starts programs, kills them after a chosen delay and reports whether the kill came before their
 * end. A test can measure a typical run, draw delays up to that length and pass them to one of the
 * kill functions. ChildProcess owns each program, so an exception on the way still stops it.
 */
#include "support/kill_at.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "common/unique_fd.h"
#include "support/child_process.h"

namespace orvanel::test {
namespace {

using Clock = std::chrono::steady_clock;

// An empty variable counts as unset; the number is read as decimal.
std::uint64_t ChooseSeed() {
    if (const char* given = std::getenv("ORVANEL_FAULT_SEED"); given != nullptr && *given != '\0') {
        return std::strtoull(given, nullptr, 10);
    }
    return std::random_device{}();
}

ChildProcess StartQuiet(const std::vector<std::string>& argv) {
    yelt::common::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null.Valid()) {
        throw std::runtime_error("cannot open /dev/null");
    }
    return ChildProcess(argv, ChildStreams{-1, null.Get(), null.Get()});
}

}  // namespace

// The generator is seeded from seed_, which works because seed_ is declared first in the class and
// so initialised first.
KillMoments::KillMoments(const std::string& what) : seed_(ChooseSeed()), generator_(seed_) {
    std::cout << what << ": seed " << seed_ << " (ORVANEL_FAULT_SEED=" << seed_ << " repeats it)" << std::endl;
}

std::chrono::microseconds KillMoments::Next(std::chrono::microseconds bound) {
    // Both ends can be drawn. A negative bound is raised to 0, as the distribution needs its upper
    // limit not below its lower.
    std::uniform_int_distribution<std::int64_t> draw(0, std::max<std::int64_t>(bound.count(), 0));
    return std::chrono::microseconds(draw(generator_));
}

bool KillProgramAfter(const std::vector<std::string>& argv, std::chrono::microseconds delay) {
    ChildProcess program = StartQuiet(argv);
    std::this_thread::sleep_for(delay);
    // Must be asked before the kill, after which it would be false every time. If the program has
    // already ended, this reaps it and Kill does nothing.
    const bool running = program.Running();
    program.Kill();
    return running;
}

bool KillReadyProgramAfter(const std::vector<std::string>& argv, std::chrono::microseconds delay) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    yelt::common::UniqueFd readEnd(ends[0]);
    yelt::common::UniqueFd writeEnd(ends[1]);
    yelt::common::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ChildProcess program(argv, ChildStreams{-1, writeEnd.Get(), null.Get()});
    // With this copy closed, a program that exits without writing ends the pipe: poll wakes, read
    // returns 0 and the error comes at once instead of after 30 s.
    writeEnd.Reset();
    pollfd ready{readEnd.Get(), POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, 30000) != 1 || ::read(readEnd.Get(), &byte, 1) != 1) {
        throw std::runtime_error("the program never got under way: " + argv.front());
    }
    std::this_thread::sleep_for(delay);
    const bool running = program.Running();
    program.Kill();
    return running;
}

std::chrono::microseconds MedianRunTime(const std::vector<std::string>& argv, int runs) {
    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        ChildProcess program = StartQuiet(argv);
        if (!program.WaitUntil(start + std::chrono::seconds(60)).has_value()) {
            throw std::runtime_error("the program ran past 60 s: " + argv.front());
        }
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle times: of 4 runs, the third shortest.
    // No runs give 0.
    return times.empty() ? std::chrono::microseconds(0) : times[times.size() / 2];
}

}  // namespace orvanel::test
