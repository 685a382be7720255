// Kill -9 at varied moments: delays drawn from a seeded generator whose seed
// is printed (and taken from ORVANEL_FAULT_SEED when that is set, to repeat
// a failing run), and a program killed after such a delay.
#pragma once

#include <chrono>
#include <cstdint>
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

// Starts the program (standard output and error to /dev/null), waits `delay`
// and kills it with SIGKILL; true when it was still running then. Throws
// when it cannot be started.
bool KillProgramAfter(const std::vector<std::string>& argv, std::chrono::microseconds delay);

// The same for a program that writes a byte to its standard output once its
// work is under way: the delay counts from that byte, so that the kill falls
// in the work and not in the program's start. Throws when no byte comes
// within 30 s.
bool KillReadyProgramAfter(const std::vector<std::string>& argv, std::chrono::microseconds delay);

// How long the program takes unkilled, the median of `runs` runs (standard
// output and error to /dev/null), so that kill moments can span its work.
std::chrono::microseconds MedianRunTime(const std::vector<std::string>& argv, int runs);

}  // namespace orvanel::test
