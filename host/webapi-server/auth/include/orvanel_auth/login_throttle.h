// Failed logins are slowed down per client address, so that a guesser gets
// a few tries a minute instead of thousands a second. A client that must wait
// is answered at once (429 with Retry-After); no server thread sleeps for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace orvanel::host {

struct ThrottleLimits {
    // Failures that cost nothing; a person mistypes.
    int freeFailures = 3;
    // The wait after the first failure past the free ones, doubled with each
    // further failure up to `maxDelay`.
    std::chrono::milliseconds firstDelay = std::chrono::seconds(1);
    std::chrono::milliseconds maxDelay = std::chrono::seconds(60);
    // Addresses remembered at most; beyond, the one idle longest is forgotten.
    std::size_t maxAddresses = 4096;
};

// Safe to use from many threads at once.
class LoginThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LoginThrottle(ThrottleLimits limits = {}, Clock clock = &std::chrono::steady_clock::now);

    // How long the address must still wait before its next attempt is
    // heard; zero when it may try now.
    std::chrono::milliseconds WaitFor(const std::string& address);

    void Failed(const std::string& address);
    // A good login forgets the address's failures.
    void Succeeded(const std::string& address);

private:
    struct Entry {
        int failures = 0;
        std::chrono::steady_clock::time_point notBefore;
        std::chrono::steady_clock::time_point lastSeen;
    };

    ThrottleLimits limits_;
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Entry> addresses_;
};

}  // namespace orvanel::host
