// Signed-in sessions of the web API server, held in memory only: a restart
// signs everyone out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::host {

struct SessionLimits {
    // A session unused for this long ends.
    std::chrono::seconds idle = std::chrono::minutes(30);
    // A session ends this long after its login, used or not.
    std::chrono::seconds absolute = std::chrono::hours(12);
    // At most this many sessions at once; a login beyond ends the expired
    // ones, then those of the earliest logins.
    std::size_t maxSessions = 64;
};

struct Session {
    // The cookie's value: 32 random bytes, hex.
    std::string id;
    // What the X-CSRF-Token header must hold: 32 random bytes, hex.
    std::string csrfToken;
};

// Safe to use from many threads at once.
class SessionStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SessionStore(SessionLimits limits = {}, Clock clock = &std::chrono::steady_clock::now);

    // A new session, from the system's random source.
    Session Create();

    // The session of a cookie value when it has not expired, and its idle
    // time starts again unless renew is false (a look that is no use of the
    // session: the page refreshing itself); nullopt otherwise (an expired
    // session is removed). The id is compared in constant time.
    std::optional<Session> Touch(std::string_view id, bool renew = true);

    // Ends the session; an unknown id is no error.
    void End(std::string_view id);

    const SessionLimits& limits() const { return limits_; }

private:
    struct Entry {
        Session session;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point lastUsed;
    };

    SessionLimits limits_;
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> sessions_;
};

// Whether a request's X-CSRF-Token value equals the session's token, in
// constant time.
bool CsrfTokenMatches(const Session& session, std::string_view header);

}  // namespace orvanel::host
