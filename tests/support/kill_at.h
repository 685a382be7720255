// Kill -9 at varied moments: delays drawn from a seeded generator whose seed
// is printed (and taken from ORVANEL_FAULT_SEED when that is set, to repeat
// a failing run), and a forked body or a program killed after such a delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace orvanel::test {

class KillMoments {
public:
    // Prints "<what>: seed N" to standard output.
    explicit KillMoments(const std::string& what);
    std::uint64_t Seed() const { return seed_; }
    // A delay drawn evenly from 0 to bound.
    std::chrono::microseconds Next(std::chrono::microseconds bound);

private:
    std::uint64_t seed_;
    std::mt19937_64 generator_;
};

// Runs body in a forked child (which dies with the test program, and exits
// with status 0 when body returns), waits `delay` and kills it with SIGKILL.
// True when the kill ended it, false when it had ended by itself. The calling
// program must have no other threads: the child runs body after the fork.
// Throws when it cannot fork.
bool KillForkedAfter(const std::function<void()>& body, std::chrono::microseconds delay);

// Starts the program (standard output and error to /dev/null), waits `delay`
// and kills it with SIGKILL; true when it was still running then. Throws
// when it cannot be started.
bool KillProgramAfter(const std::vector<std::string>& argv, std::chrono::microseconds delay);

// How long the program takes unkilled, the median of `runs` runs (standard
// output and error to /dev/null), so that kill moments can span its work.
std::chrono::microseconds MedianRunTime(const std::vector<std::string>& argv, int runs);

}  // namespace orvanel::test
