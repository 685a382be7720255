// Failed logins are slowed down per client address, so that a guesser gets
// a few tries a minute instead of thousands a second. A client that must wait
// is answered at once (429 with Retry-After); no server thread sleeps for it.
//
// A login passes two gates. Enter, before its password is queued for the
// slow check, keeps an address to a few logins waiting or being checked at
// once, so that parallel logins cannot all be checked before the first of
// them fails. Attempt, on the checking thread right before the hash, looks
// at the wait again (a login queued behind a failure of its own address must
// now wait too) and counts the attempt as a failure from its start; a good
// password takes that back.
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
    // Logins of one address that may be queued or checked at once; a person
    // logs in once at a time, and one more covers a page sent twice.
    int pendingPerAddress = 2;
};

// Safe to use from many threads at once.
class LoginThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    enum class Verdict {
        kGo,
        // The address must wait after its failures (`wait` says how long).
        kWait,
        // The address has pendingPerAddress logins queued or being checked.
        kBusy,
    };
    struct Admission {
        Verdict verdict = Verdict::kGo;
        std::chrono::milliseconds wait{0};
    };

    explicit LoginThrottle(ThrottleLimits limits = {}, Clock clock = &std::chrono::steady_clock::now);

    // How long the address must still wait before its next attempt is
    // heard; zero when it may try now.
    std::chrono::milliseconds WaitFor(const std::string& address);

    // Takes one of the address's places for a login about to be queued. With
    // kGo the place is the caller's until Attempt refuses, or Failed,
    // Succeeded or Leave gives it back.
    Admission Enter(const std::string& address);
    // Right before the password is checked: kGo counts the attempt as
    // failed until Succeeded says otherwise; kWait gives the place back.
    Admission Attempt(const std::string& address);
    // The checked password was wrong: the wait runs from now.
    void Failed(const std::string& address);
    // A good login forgets the address's failures.
    void Succeeded(const std::string& address);
    // The place of a login that was never checked (its queue was full, or
    // the server stopped first) is given back, and nothing is counted.
    void Leave(const std::string& address);

private:
    struct Entry {
        int failures = 0;
        // Logins that hold a place: entered and not yet ended.
        int pending = 0;
        std::chrono::steady_clock::time_point notBefore;
        std::chrono::steady_clock::time_point lastSeen;
    };
    using Entries = std::map<std::string, Entry>;

    // The address's entry, made when missing. Called with mutex_ held.
    Entries::iterator Find(const std::string& address, std::chrono::steady_clock::time_point now);
    // Gives back a place, and forgets an entry that holds nothing.
    void Release(Entries::iterator it);
    std::chrono::milliseconds Remaining(const Entry& entry, std::chrono::steady_clock::time_point now) const;

    ThrottleLimits limits_;
    Clock clock_;
    std::mutex mutex_;
    Entries addresses_;
};

}  // namespace orvanel::host
