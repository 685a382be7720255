/*
 * Decides from a caller-supplied time and a linear search over the remembered keys whether a line
 * may be written; no lock guards the entries, so calls must not overlap.
 */
#include "line_limiter.h"

#include <algorithm>

namespace orvanel::client {

LineLimiter::LineLimiter(std::chrono::milliseconds interval, std::size_t kinds)
    : interval_(interval), capacity_(std::max<std::size_t>(kinds, 1)) {}

bool LineLimiter::Due(const std::string& key, Clock::time_point now, std::uint64_t* leftOut) {
    auto it = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.key == key; });
    if (it == kinds_.end()) {
        if (kinds_.size() == capacity_) {
            // The capacity is at least 1, so there is an entry to erase here; its left-out count
            // goes with it.
            kinds_.erase(std::min_element(kinds_.begin(), kinds_.end(),
                                          [](const Kind& a, const Kind& b) { return a.last < b.last; }));
        }
        kinds_.push_back({key, now, 0});
        *leftOut = 0;
        return true;
    }
    // With a 60 s interval, calls at 0, 20, 40 and 60 s give true, false, false, then true with 2
    // left out; a refused call does not move `last`, so it never prolongs the wait.
    if (now - it->last < interval_) {
        ++it->leftOut;
        return false;
    }
    *leftOut = it->leftOut;
    it->last = now;
    it->leftOut = 0;
    return true;
}

}  // namespace orvanel::client
