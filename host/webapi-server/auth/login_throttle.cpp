#include "orvanel_auth/login_throttle.h"

#include <algorithm>

namespace orvanel::host {

namespace {

// Past this many doublings any delay is long over its bound; counting stops
// there so that the count cannot overflow.
constexpr int kMaxDoublings = 62;

std::chrono::milliseconds DelayAfter(int failures, const ThrottleLimits& limits) {
    const int paid = failures - limits.freeFailures;
    if (paid <= 0) {
        return std::chrono::milliseconds(0);
    }
    std::chrono::milliseconds delay = limits.firstDelay;
    for (int i = 1; i < paid && delay < limits.maxDelay; ++i) {
        delay *= 2;
    }
    return std::min(delay, limits.maxDelay);
}

}  // namespace

LoginThrottle::LoginThrottle(ThrottleLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

std::chrono::milliseconds LoginThrottle::WaitFor(const std::string& address) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = addresses_.find(address);
    if (it == addresses_.end() || now >= it->second.notBefore) {
        return std::chrono::milliseconds(0);
    }
    // Rounded up, so that a wait still running never reads as none.
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.notBefore - now);
}

void LoginThrottle::Failed(const std::string& address) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    auto it = addresses_.find(address);
    if (it == addresses_.end()) {
        if (!addresses_.empty() && addresses_.size() >= limits_.maxAddresses) {
            const auto idlest =
                std::min_element(addresses_.begin(), addresses_.end(),
                                 [](const auto& a, const auto& b) { return a.second.lastSeen < b.second.lastSeen; });
            addresses_.erase(idlest);
        }
        it = addresses_.emplace(address, Entry{0, now, now}).first;
    }
    Entry& entry = it->second;
    entry.failures = std::min(entry.failures + 1, std::max(limits_.freeFailures, 0) + kMaxDoublings);
    entry.lastSeen = now;
    entry.notBefore = now + DelayAfter(entry.failures, limits_);
}

void LoginThrottle::Succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    addresses_.erase(address);
}

}  // namespace orvanel::host
