// Signed-in sessions: how long one lives, how many are held, and which ids
// and CSRF tokens are taken.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "orvanel_auth/session_store.h"

namespace orvanel::host {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A clock that moves only when the test moves it.
struct ManualClock {
    // Far enough past the clock's epoch that taking a whole lifetime off still leaves a time above
    // zero: 1000 hours less 12 is 988.
    Time now{std::chrono::hours(1000)};
    // The function keeps a pointer to this object and reads now at each call, so a store already
    // made sees every later move. The clock has to outlive the store, so each test declares it
    // first.
    SessionStore::Clock Get() {
        return [this] { return now; };
    }
};

// Empty text passes too, since nothing in it is outside the set; the caller's check for 64
// characters rules that out.
bool IsLowerHex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(SessionStoreTest, ASessionHasRandomHexSecrets) {
    ManualClock clock;
    SessionStore store({}, clock.Get());
    const Session first = store.Create();
    const Session second = store.Create();
    for (const Session& s : {first, second}) {
        EXPECT_EQ(s.id.size(), 64u);
        EXPECT_EQ(s.csrfToken.size(), 64u);
        EXPECT_TRUE(IsLowerHex(s.id)) << s.id;
        EXPECT_TRUE(IsLowerHex(s.csrfToken)) << s.csrfToken;
        EXPECT_NE(s.id, s.csrfToken);
    }
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.csrfToken, second.csrfToken);
    const std::optional<Session> touched = store.Touch(first.id);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->id, first.id);
    EXPECT_EQ(touched->csrfToken, first.csrfToken);
}

// With 30 minutes idle and 12 hours in all: the session is used (or only
// looked at, without renewing it) after each step, and lives through all of
// them but perhaps the last.
struct LifetimeCase {
    const char* name;
    std::chrono::seconds step;
    int steps;
    bool aliveAtEnd;
    bool renew = true;
};

// The limits are ends, not last good moments: at exactly 30 minutes idle a session is gone, and so
// it is after 36 steps of 20 minutes, which make 720 minutes or 12 hours, while 35 steps make 700.
// Looking without renewing leaves the idle time running from creation: alive at 20 minutes, gone
// at 40.
constexpr LifetimeCase kLifetimeCases[] = {
    {"used every 29 minutes for hours", 29min, 10, true},
    {"unused for a second short of the idle time", 30min - 1s, 1, true},
    {"unused for the idle time", 30min, 1, false},
    {"used every 20 minutes up to a step before 12 hours", 20min, 35, true},
    {"used every 20 minutes until 12 hours", 20min, 36, false},
    {"looked at every 20 minutes, never used, until the idle time", 20min, 2, false, false},
    {"looked at once within the idle time", 29min, 1, true, false},
};

TEST(SessionStoreTest, ASessionEndsWhenIdleOrOld) {
    for (const LifetimeCase& c : kLifetimeCases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        SessionStore store({30min, 12h, 64}, clock.Get());
        const Session session = store.Create();
        for (int i = 1; i <= c.steps; ++i) {
            SCOPED_TRACE(i);
            clock.now += c.step;
            // Each step before the last has to find the session alive, so a row that ends in
            // refusal also shows that the end did not come early.
            if (i < c.steps || c.aliveAtEnd) {
                EXPECT_TRUE(store.Touch(session.id, c.renew));
            } else {
                EXPECT_FALSE(store.Touch(session.id, c.renew));
            }
        }
        if (!c.aliveAtEnd) {
            // Gone for good: a later call with a clock that stepped back
            // (as a test's can) does not bring it back.
            clock.now -= c.step;
            // In the row of one 30-minute step the clock is back at the moment of creation, where
            // the times alone would allow the session; the refusal rests on the failed Touch
            // having dropped it.
            EXPECT_FALSE(store.Touch(session.id));
        }
    }
}

TEST(SessionStoreTest, EndEndsThatSessionAlone) {
    ManualClock clock;
    SessionStore store({}, clock.Get());
    const Session ended = store.Create();
    const Session kept = store.Create();
    store.End(ended.id);
    EXPECT_FALSE(store.Touch(ended.id));
    EXPECT_TRUE(store.Touch(kept.id));
    // Ending a session twice, or an id that is empty or unknown, has to leave the session still
    // held untouched.
    store.End(ended.id);
    store.End("");
    store.End(std::string(64, 'a'));
    EXPECT_TRUE(store.Touch(kept.id));
}

TEST(SessionStoreTest, ALoginBeyondTheBoundEndsTheOldest) {
    ManualClock clock;
    SessionStore store({30min, 12h, 3}, clock.Get());
    std::vector<Session> sessions;
    for (int i = 0; i < 5; ++i) {
        sessions.push_back(store.Create());
        // Distinct creation times leave no tie for the oldest. The five logins span four seconds,
        // far below the idle limit, so the bound of 3 alone ends sessions 0 and 1.
        clock.now += 1s;
    }
    EXPECT_FALSE(store.Touch(sessions[0].id));
    EXPECT_FALSE(store.Touch(sessions[1].id));
    for (int i = 2; i < 5; ++i) {
        EXPECT_TRUE(store.Touch(sessions[i].id)) << i;
    }
}

TEST(SessionStoreTest, AnExpiredSessionMakesRoomBeforeALiveOne) {
    ManualClock clock;
    SessionStore store({30min, 12h, 2}, clock.Get());
    const Session idle = store.Create();
    clock.now += 20min;
    const Session used = store.Create();
    clock.now += 15min;  // the first has been idle for 35 minutes
    // Both places are taken here. The first session is past its 30 minutes and the second has been
    // idle for 15, so this login must not cost the second its place.
    const Session fresh = store.Create();
    EXPECT_TRUE(store.Touch(used.id));
    EXPECT_TRUE(store.Touch(fresh.id));
    EXPECT_FALSE(store.Touch(idle.id));
}

TEST(SessionStoreTest, AnIdThatIsNotASessionsIsRefused) {
    ManualClock clock;
    SessionStore store({}, clock.Get());
    const Session session = store.Create();
    const Session ended = store.Create();
    store.End(ended.id);
    std::string changed = session.id;
    changed[63] = changed[63] == '0' ? '1' : '0';
    std::string upper = session.id;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The last entry has the full 64 characters but reads as 32 to code that stops at a NUL byte.
    // The ended id and the session's own token both came from this store, yet neither opens a
    // session.
    const std::string others[] = {
        "",
        "x",
        session.id.substr(0, 63),
        session.id + "0",
        changed,
        upper,
        ended.id,
        session.csrfToken,
        std::string(64, '0'),
        session.id.substr(0, 32) + std::string(32, '\0'),
    };
    for (const std::string& id : others) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(store.Touch(id));
    }
    EXPECT_TRUE(store.Touch(session.id)) << "the real one still works";
}

TEST(SessionStoreTest, TheCsrfTokenMustBeTheSessionsExactly) {
    const Session session{std::string(64, 'a'), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
    struct Case {
        const char* name;
        std::string header;
        bool matches;
    };
    const std::string& token = session.csrfToken;
    const Case cases[] = {
        {"the token", token, true},
        {"empty", "", false},
        {"the last digit changed", token.substr(0, 63) + "e", false},
        {"the first digit changed", "1" + token.substr(1), false},
        {"a prefix", token.substr(0, 32), false},
        {"one character more", token + "0", false},
        {"in capitals", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", false},
        {"the session id", session.id, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CsrfTokenMatches(session, c.header), c.matches);
    }
    // Two empty strings are equal, so a bare comparison would let this pair through.
    EXPECT_FALSE(CsrfTokenMatches(Session{session.id, ""}, "")) << "a session without a token matches nothing";
}

}  // namespace
}  // namespace orvanel::host
