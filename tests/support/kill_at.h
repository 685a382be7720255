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

// The rounds of a kill test: at least `planned`, and more, up to three times
// as many, until more than `wanted` kills fell while the program was still at
// work. On a busy machine a run's time and a sleep's length vary, and a kill
// that comes after the program's end tests nothing.
class KillRounds {
public:
    KillRounds(int planned, int wanted) : planned_(planned), wanted_(wanted) {}
    bool More() const { return round_ < planned_ || (midway_ <= wanted_ && round_ < 3 * planned_); }
    // Ends the present round; midway: the program was still running at its kill.
    void Count(bool midway) {
        ++round_;
        midway_ += midway ? 1 : 0;
    }
    int Round() const { return round_; }
    int Midway() const { return midway_; }
    int Wanted() const { return wanted_; }

private:
    int planned_;
    int wanted_;
    int round_ = 0;
    int midway_ = 0;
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
