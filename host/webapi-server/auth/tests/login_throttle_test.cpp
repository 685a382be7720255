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

struct ManualClock {
    Time now{std::chrono::hours(1000)};
    LoginThrottle::Clock Get() {
        return [this] { return now; };
    }
};

// Three free failures, then 1 s doubled up to 60 s.
const ThrottleLimits kLimits{3, 1s, 60s, 4};

struct DelayCase {
    int failures;
    milliseconds wait;
};

constexpr DelayCase kDelayCases[] = {
    {0, 0ms}, {1, 0ms}, {3, 0ms}, {4, 1s}, {5, 2s}, {6, 4s}, {9, 32s}, {10, 60s}, {11, 60s}, {200, 60s},
};

TEST(LoginThrottleTest, FailuresPastTheFreeOnesDoubleTheWaitUpToItsBound) {
    for (const DelayCase& c : kDelayCases) {
        SCOPED_TRACE(c.failures);
        ManualClock clock;
        LoginThrottle throttle(kLimits, clock.Get());
        for (int i = 0; i < c.failures; ++i) {
            throttle.Failed("192.0.2.1");
        }
        EXPECT_EQ(throttle.WaitFor("192.0.2.1"), c.wait);
    }
}

TEST(LoginThrottleTest, TheWaitRunsDownWithTheClock) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    for (int i = 0; i < 5; ++i) {
        throttle.Failed("192.0.2.1");
    }
    clock.now += 1500ms;
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 500ms);
    clock.now += 499ms + 999us;
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 1ms) << "a wait still running never reads as none";
    clock.now += 1us;
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms);
    // The next failure waits twice as long again.
    throttle.Failed("192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 4s);
}

TEST(LoginThrottleTest, ASuccessForgetsTheFailures) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    for (int i = 0; i < 8; ++i) {
        throttle.Failed("192.0.2.1");
    }
    throttle.Succeeded("192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms);
    for (int i = 0; i < 3; ++i) {
        throttle.Failed("192.0.2.1");
    }
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 0ms) << "the free failures are free again";
    throttle.Failed("192.0.2.1");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 1s);
}

TEST(LoginThrottleTest, OtherAddressesAreNotSlowed) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());
    for (int i = 0; i < 10; ++i) {
        throttle.Failed("192.0.2.1");
    }
    EXPECT_EQ(throttle.WaitFor("192.0.2.2"), 0ms);
    EXPECT_EQ(throttle.WaitFor("::1"), 0ms);
    throttle.Failed("192.0.2.2");
    EXPECT_EQ(throttle.WaitFor("192.0.2.2"), 0ms);
    throttle.Succeeded("192.0.2.2");
    EXPECT_EQ(throttle.WaitFor("192.0.2.1"), 60s) << "one address's success is not another's";
}

TEST(LoginThrottleTest, BeyondItsBoundTheTableForgetsTheAddressIdleLongest) {
    ManualClock clock;
    LoginThrottle throttle(kLimits, clock.Get());  // four addresses
    const std::string addresses[] = {"a", "b", "c", "d", "e", "f"};
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i < 10; ++i) {
            throttle.Failed(addresses[a]);
        }
        clock.now += 1s;
    }
    throttle.Failed("a");  // now "b" is the one idle longest
    clock.now += 1s;
    throttle.Failed("e");
    throttle.Failed("f");
    EXPECT_EQ(throttle.WaitFor("b"), 0ms) << "forgotten";
    EXPECT_EQ(throttle.WaitFor("c"), 0ms) << "forgotten";
    EXPECT_GT(throttle.WaitFor("a"), 50s);
    EXPECT_GT(throttle.WaitFor("d"), 50s);
}

}  // namespace
}  // namespace orvanel::host
