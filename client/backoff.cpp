/*
 * Keeps the undithered delay in current_ and applies the jitter only to the value returned, so the
 * doubling stays exact until the cap or Reset.
 */
#include "backoff.h"

#include <algorithm>

namespace orvanel::client {

// Setting the low bit keeps the state from being zero, which xorshift would never leave.
Backoff::Backoff(std::chrono::milliseconds first, std::chrono::milliseconds cap, std::uint64_t seed)
    : first_(first), cap_(cap), current_(first), state_(seed | 1) {}

std::chrono::milliseconds Backoff::Next() {
    // xorshift64*: jitter needs no better randomness.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const std::uint64_t bits = (state_ * 2685821657736338717ull) >> 11;
    const double unit = static_cast<double>(bits) / static_cast<double>(1ull << 53);  // [0, 1)
    const auto base = current_;
    current_ = std::min(cap_, current_ * 2);
    // From 1000 ms the wait is 800 to 1200 ms, and the next base is 2000.
    const auto wait =
        std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base.count()) * (0.8 + 0.4 * unit)));
    return std::min(wait, cap_);
}

void Backoff::Reset() { current_ = first_; }

}  // namespace orvanel::client
