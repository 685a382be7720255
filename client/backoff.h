// The wait before the next connection attempt: doubling from a first delay
// up to a cap, each wait drawn between 80 % and 120 % of it (but never past
// the cap), so that clients that lost one server do not return in step.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvanel::client {

class Backoff {
public:
    Backoff(std::chrono::milliseconds first, std::chrono::milliseconds cap, std::uint64_t seed);
    // The wait after one more failure.
    std::chrono::milliseconds Next();
    // A success: the next failure waits the first delay again.
    void Reset();

private:
    std::chrono::milliseconds first_, cap_, current_;
    std::uint64_t state_;
};

}  // namespace orvanel::client
