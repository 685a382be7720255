// Repeated lines: one of each kind per interval, the next with the number
// left out, kinds apart from each other.
#include <gtest/gtest.h>

#include <string>

#include "line_limiter.h"

namespace orvanel::client {
namespace {

using namespace std::chrono_literals;
using Clock = LineLimiter::Clock;

// Replays a timetable of lines against a limiter with a 1000 ms interval, then fills a limiter of
// two kinds to see which one is dropped. The tests pass each time to Due themselves, so nothing
// sleeps and the results don't depend on the machine's speed.
struct Step {
    std::chrono::milliseconds at;
    const char* key;
    bool due;
    std::uint64_t leftOut;  // when due
};

// Exactly one interval later is already due: "connect: refused" is written at 0 ms, withheld at
// 200 and 400, and due at 1000 with 2 left out.
constexpr Step kSteps[] = {
    {0ms, "connect: refused", true, 0},    {200ms, "connect: refused", false, 0},
    {400ms, "connect: refused", false, 0}, {500ms, "send: reset", true, 0},
    {600ms, "connected again", true, 0},   {900ms, "send: reset", false, 0},
    {1000ms, "connect: refused", true, 2}, {1100ms, "connect: refused", false, 0},
    {1500ms, "send: reset", true, 1},      {3000ms, "connect: refused", true, 1},
};

TEST(LineLimiter, OneLineOfEachKindPerInterval) {
    LineLimiter limiter(1000ms);
    const Clock::time_point start{1h};
    for (const Step& s : kSteps) {
        SCOPED_TRACE(std::to_string(s.at.count()) + " ms, " + s.key);
        // Starts at a value no row expects, so a due line whose count was never set fails.
        std::uint64_t leftOut = 99;
        EXPECT_EQ(limiter.Due(s.key, start + s.at, &leftOut), s.due);
        if (s.due) {
            EXPECT_EQ(leftOut, s.leftOut);
        }
    }
}

TEST(LineLimiter, ANewKindTakesThePlaceOfTheOneWrittenLongestAgo) {
    LineLimiter limiter(1000ms, 2);
    const Clock::time_point start{1h};
    std::uint64_t leftOut = 0;
    EXPECT_TRUE(limiter.Due("a", start, &leftOut));
    EXPECT_TRUE(limiter.Due("b", start + 1ms, &leftOut));
    EXPECT_TRUE(limiter.Due("c", start + 2ms, &leftOut));  // "a" goes
    EXPECT_FALSE(limiter.Due("b", start + 3ms, &leftOut));
    EXPECT_TRUE(limiter.Due("a", start + 4ms, &leftOut));  // a new kind again
}

}  // namespace
}  // namespace orvanel::client
