/*
 * Keeps a failure count and an earliest next attempt for each client address, and turns the count
 * into a wait that doubles up to a limit. A login goes through Enter, then Attempt, then Failed or
 * Succeeded; Leave replaces the later steps when the password is never checked, and must not
 * follow a refused Attempt, which has already given the place back. The map is shared by all
 * threads and used only under the mutex.
 */
#include "orvanel_auth/login_throttle.h"

#include <algorithm>

namespace orvanel::host {

namespace {

// Past this many doublings any delay is long over its bound; counting stops
// there so that the count cannot overflow.
constexpr int kMaxDoublings = 62;

// With the default limits, 3 failures cost nothing, the 4th costs 1 s, the 5th 2 s, and the 10th
// would reach 64 s and is cut to 60 s.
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

std::chrono::milliseconds LoginThrottle::Remaining(const Entry& entry,
                                                   std::chrono::steady_clock::time_point now) const {
    // At exactly notBefore the wait is over.
    if (now >= entry.notBefore) {
        return std::chrono::milliseconds(0);
    }
    // Rounded up, so that a wait still running never reads as none.
    return std::chrono::ceil<std::chrono::milliseconds>(entry.notBefore - now);
}

std::chrono::milliseconds LoginThrottle::WaitFor(const std::string& address) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    // A plain lookup: asking about an unknown address adds no entry and pushes none out.
    const auto it = addresses_.find(address);
    return it == addresses_.end() ? std::chrono::milliseconds(0) : Remaining(it->second, now);
}

LoginThrottle::Entries::iterator LoginThrottle::Find(const std::string& address,
                                                     std::chrono::steady_clock::time_point now) {
    auto it = addresses_.find(address);
    if (it != addresses_.end()) {
        return it;
    }
    if (addresses_.size() >= limits_.maxAddresses) {
        // An address with a login in its check is kept, so that the login's
        // end finds its count; those are few, bound by the login queue.
        auto idlest = addresses_.end();
        for (auto candidate = addresses_.begin(); candidate != addresses_.end(); ++candidate) {
            if (candidate->second.pending == 0 &&
                (idlest == addresses_.end() || candidate->second.lastSeen < idlest->second.lastSeen)) {
                idlest = candidate;
            }
        }
        // When every entry has a pending login nothing is removed, and the map grows past
        // maxAddresses for a while.
        if (idlest != addresses_.end()) {
            addresses_.erase(idlest);
        }
    }
    return addresses_.emplace(address, Entry{0, 0, now, now}).first;
}

void LoginThrottle::Release(Entries::iterator it) {
    Entry& entry = it->second;
    entry.pending = std::max(entry.pending - 1, 0);
    if (entry.pending == 0 && entry.failures == 0) {
        // This invalidates the iterator and references to the entry, so callers must not use them
        // after Release.
        addresses_.erase(it);
    }
}

LoginThrottle::Admission LoginThrottle::Enter(const std::string& address) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    // Looked up without Find, so that a refused login neither creates an entry nor evicts another
    // address.
    const auto found = addresses_.find(address);
    if (found != addresses_.end()) {
        if (const std::chrono::milliseconds wait = Remaining(found->second, now); wait.count() > 0) {
            return {Verdict::kWait, wait};
        }
        if (found->second.pending >= limits_.pendingPerAddress) {
            return {Verdict::kBusy, std::chrono::milliseconds(0)};
        }
    } else if (limits_.pendingPerAddress <= 0) {
        // A new address has no count to compare, so a limit of zero or less has to be refused
        // here.
        return {Verdict::kBusy, std::chrono::milliseconds(0)};
    }
    Entry& entry = Find(address, now)->second;
    ++entry.pending;
    entry.lastSeen = now;
    return {};
}

LoginThrottle::Admission LoginThrottle::Attempt(const std::string& address) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = Find(address, now);
    Entry& entry = it->second;
    if (const std::chrono::milliseconds wait = Remaining(entry, now); wait.count() > 0) {
        Release(it);
        return {Verdict::kWait, wait};
    }
    // Capped at 65 with the default limits, since more failures cannot lengthen the wait.
    entry.failures = std::min(entry.failures + 1, std::max(limits_.freeFailures, 0) + kMaxDoublings);
    entry.lastSeen = now;
    // Set before the hash runs, so another login of this address that reaches Attempt meanwhile
    // already meets the wait.
    entry.notBefore = now + DelayAfter(entry.failures, limits_);
    return {};
}

void LoginThrottle::Failed(const std::string& address) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = Find(address, now);
    Entry& entry = it->second;
    // Counted when it began; its wait runs from its end, as the client
    // sees it.
    entry.lastSeen = now;
    // A 1 s penalty for a check that ran from 0 s to 0.5 s ends at 1.5 s. The max keeps a later
    // end already set by a parallel attempt.
    entry.notBefore = std::max(entry.notBefore, now + DelayAfter(entry.failures, limits_));
    entry.pending = std::max(entry.pending - 1, 0);
}

void LoginThrottle::Succeeded(const std::string& address) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = Find(address, now);
    // Cleared before Release, which drops the entry only when its count is zero. If another login
    // still holds a place, the entry stays, without a wait.
    it->second.failures = 0;
    it->second.notBefore = now;
    Release(it);
}

void LoginThrottle::Leave(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto it = addresses_.find(address);
    if (it != addresses_.end()) {
        Release(it);
    }
}

}  // namespace orvanel::host
