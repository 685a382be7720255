// The login throttle: how long an address waits after its failures, and
// what makes it forget them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "orvanel_auth/login_throttle.h"

namespace orvanel::host {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

// The function that Get returns points back at this object, so the clock must outlive the throttle
// and stay where it is. The tests declare it before the throttle for that reason.
struct ManualClock {
    Time now{std::chrono::hours(1000)};
    LoginThrottle::Clock Get() {
        return [this] { return now; };
    }
};

// Three free failures, then 1 s doubled up to 60 s; two logins of an
// address at once.
const ThrottleLimits kLimits{3, 1s, 60s, 4, 2};

using Verdict = LoginThrottle::Verdict;

// One login that the server checks and finds wrong, from start to end, sent
// once the address's wait has run out.
void FailOnce(LoginThrottle& throttle, ManualClock& clock, const std::string& address) {
    // Moving the clock by exactly the wait left makes the next Enter succeed. Without it, the
    // fifth failure in a row would be refused with kWait, as the fourth starts a wait of 1 s.
    clock.now += throttle.WaitFor(address);
    // Enter takes one of the address's places, Attempt counts the login, and Failed starts the
    // wait and frees the place. A failed ASSERT here returns from this helper only; the calling
    // test goes on.
    ASSERT_EQ(throttle.Enter(address).verdict, Verdict::kGo);
    ASSERT_EQ(throttle.Attempt(address).verdict, Verdict::kGo);
    throttle.Failed(address);
}

struct DelayCase {
    int failures;
    milliseconds wait;
};

// From the fourth failure on, the wait is 2^(n-4) seconds: the ninth gives 32 s, and the tenth
// would give 64 s but is held at 60 s. The row of 200 checks that a long run of doublings stays at
// the bound and does not overflow.
constexpr DelayCase kDelayCases[] = {
    {0, 0ms}, {1, 0ms}, {3, 0ms}, {4, 1s}, {5, 2s}, {6, 4s}, {9, 32s}, {10, 60s}, {11, 60s}, {200, 60s},
};

TEST(LoginThrottleTest, FailuresPastTheFreeOnesDoubleTheWaitUpToItsBound) {
    for (const DelayCase& c : kDelayCases) {
        SCOPED_TRACE(c.failures);
        ManualClock clock;
        LoginThrottle throttle(kLimits, clock.Get());
        for (int i = 0; i < c.failures; ++i) {
            FailOnce(throttle, clock, "192.0.2.1");
        }
        EXPECT_EQ(throttle.WaitFor("192.0.2.1"), c.wait);
    }
}

TEST(LoginThrottleTest, TheWaitRunsDownWithTheClock) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    // The fifth failure leaves a wait of 2 s, from which the steps below count down.
    for (int i = 0; i < 5; ++i) {
        FailOnce(throttle, clock, "192.0.2.1");
    }
    clock.now += 1500ms;
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 500ms);
    // One microsecond of the 2 s is left now, and it must round up to 1 ms: a caller told 0 ms
    // would try again and be refused.
    clock.now += 499ms + 999us;
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 1ms) << "a wait still running never reads as none";
    clock.now += 1us;
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms);
    // The next failure waits twice as long again.
    FailOnce(throttle, clock, "192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 4s);
}

TEST(LoginThrottleTest, ASuccessForgetsTheFailures) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    // The eighth failure leaves 16 s, still running when the success comes, so the zero below
    // comes from the success and not from the clock.
    for (int i = 0; i < 8; ++i) {
        FailOnce(throttle, clock, "192.0.2.1");
    }
    throttle.Succeeded("192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms);
    for (int i = 0; i < 3; ++i) {
        FailOnce(throttle, clock, "192.0.2.1");
    }
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms) << "the free failures are free again";
    FailOnce(throttle, clock, "192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 1s);
}

TEST(LoginThrottleTest, OtherAddressesAreNotSlowed) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    for (int i = 0; i < 10; ++i) {
        FailOnce(throttle, clock, "192.0.2.1");
    }
    EXPECT_EQ(throttle.WaitFor("192.0.2.2"), 0ms);
    EXPECT_EQ(throttle.WaitFor("::1"), 0ms);
    FailOnce(throttle, clock, "192.0.2.2");
    EXPECT_EQ(throttle.WaitFor("192.0.2.2"), 0ms);
    throttle.Succeeded("192.0.2.2");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 60s) << "one address's success is not another's";
}

TEST(LoginThrottleTest, BeyondItsBoundTheTableForgetsTheAddressIdleLongest) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());  // four addresses
    const std::string addresses[] = {"a", "b", "c", "d", "e", "f"};
    // Ten failures put an address at the 60 s bound, and the extra second after each sets the
    // order in which they were last used.
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i < 10; ++i) {
            FailOnce(throttle, clock, addresses[a]);
        }
        clock.now += 1s;
    }
    FailOnce(throttle, clock, "a");  // now "b" is the one idle longest
    clock.now += 1s;
    FailOnce(throttle, clock, "e");
    FailOnce(throttle, clock, "f");
    EXPECT_EQ(throttle.WaitFor("b"), 0ms) << "forgotten";
    EXPECT_EQ(throttle.WaitFor("c"), 0ms) << "forgotten";
    // By now "a" failed 1 s ago and "d" 2 s ago, so 59 s and 58 s of their 60 are left. An address
    // dropped from the table would read 0.
    EXPECT_GT(throttle.WaitFor("a"), 50s);
    EXPECT_GT(throttle.WaitFor("d"), 50s);
}

TEST(LoginThrottleTest, AnAddressHasAtMostItsPlacesAtOnce) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    EXPECT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
    EXPECT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
    // The limits give an address two places, and both are held.
    EXPECT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kBusy);
    EXPECT_EQ(throttle.Enter("192.0.2.2").verdict, Verdict::kGo) << "another address has places of its own";
    // A login that ends gives its place to the next.
    ASSERT_EQ(throttle.Attempt("192.0.2.1").verdict, Verdict::kGo);
    // One login ends and the other still holds its place, so just one Enter can follow. This is a
    // first failure, which is free, so no wait gets in the way.
    throttle.Failed("192.0.2.1");
    EXPECT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
    EXPECT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kBusy);
}

TEST(LoginThrottleTest, AnAttemptCountsFromItsStartSoThatLoginsQueuedTogetherWaitTheirTurn) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    for (int i = 0; i < 3; ++i) {
        FailOnce(throttle, clock, "192.0.2.1");
    }
    // Two logins queued while no wait ran: the first is checked, and counts
    // as the fourth failure before its hash ends; the second, checked again
    // right before its hash, must wait and gives its place back.
    ASSERT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
    ASSERT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
    // Three failures came before, so this attempt is the fourth and starts the 1 s wait at once,
    // before its outcome is known.
    EXPECT_EQ(throttle.Attempt("192.0.2.1").verdict, Verdict::kGo);
    const LoginThrottle::Admission second = throttle.Attempt("192.0.2.1");
    EXPECT_EQ(second.verdict, Verdict::kWait);
    EXPECT_EQ(second.wait, 1s);
    EXPECT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kWait) << "no new login during the wait";
    // The hash took its time; the wait runs from the failure.
    clock.now += 300ms;
    // The wait starts afresh: a full 1 s and not the 700 ms left from the attempt. The failure is
    // not counted a second time either, or the wait would be 2 s.
    throttle.Failed("192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 1s);
    clock.now += 1s;
    EXPECT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
    EXPECT_EQ(throttle.Attempt("192.0.2.1").verdict, Verdict::kGo);
    throttle.Failed("192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 2s) << "the fifth failure";
}

TEST(LoginThrottleTest, AGoodPasswordTakesItsCountBack) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    for (int i = 0; i < 3; ++i) {
        FailOnce(throttle, clock, "192.0.2.1");
    }
    ASSERT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
    // Counted as the fourth failure until the password proves good; the success has to clear that
    // count and the wait it started.
    ASSERT_EQ(throttle.Attempt("192.0.2.1").verdict, Verdict::kGo);
    throttle.Succeeded("192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms);
    for (int i = 0; i < 3; ++i) {
        FailOnce(throttle, clock, "192.0.2.1");
    }
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms) << "the free failures are free again";
}

TEST(LoginThrottleTest, ALoginNeverCheckedGivesItsPlaceBackAndCountsNothing) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    // Two places are taken and two given back in each round. Were Leave to keep one, an Enter of
    // the second round would answer kBusy.
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
        ASSERT_EQ(throttle.Enter("192.0.2.1").verdict, Verdict::kGo);
        throttle.Leave("192.0.2.1");
        throttle.Leave("192.0.2.1");
    }
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms);
    // Twenty logins came and went without an Attempt. Had any of them counted, these three
    // failures would pass the free ones and leave a wait.
    for (int i = 0; i < 3; ++i) {
        FailOnce(throttle, clock, "192.0.2.1");
    }
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms) << "only checked logins count";
}

TEST(LoginThrottleTest, AnAddressWithALoginInItsCheckIsNotForgotten) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());  // four addresses
    for (int i = 0; i < 3; ++i) {
        FailOnce(throttle, clock, "a");
    }
    ASSERT_EQ(throttle.Enter("a").verdict, Verdict::kGo);
    ASSERT_EQ(throttle.Attempt("a").verdict, Verdict::kGo);
    // Five more addresses pass through a table of four while "a" has been idle longest, so "a"
    // would be the first to go if its open login did not hold it.
    for (const char* other : {"b", "c", "d", "e", "f"}) {
        clock.now += 1ms;
        FailOnce(throttle, clock, other);
    }
    throttle.Failed("a");
    // Had "a" been dropped, its three earlier failures would be gone and the wait would read 0.
    EXPECT_EQ(throttle.WaitFor("a"), 1s) << "its fourth failure";
}

}  // namespace
}  // namespace orvanel::host
