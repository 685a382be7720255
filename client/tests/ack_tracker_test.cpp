// What a broken connection must send again: the records whose bytes the
// server has not acknowledged, and those acknowledged within the grace time
// before the server closed or reset it.
#include <gtest/gtest.h>

#include <optional>

#include "ack_tracker.h"

namespace orvanel::client {
namespace {

using namespace std::chrono_literals;
using Clock = AckTracker::Clock;

constexpr auto kGrace = 2000ms;

// One connection's end: three records are written, acknowledged as far as unacknowledged says, and
// the connection breaks after open.
struct AckCase {
    const char* name;
    std::uint64_t slack;
    std::uint64_t unacknowledged;    // after records 10, 11, 12 of 100 bytes each
    std::chrono::milliseconds open;  // how long the connection stays open after
    bool reset;
    std::optional<std::uint64_t> next;  // first record not delivered
    std::optional<std::uint64_t> resendFrom;
    std::uint64_t possiblyLost;
};

// The 300 bytes written, less those outstanding, decide which records count: with 101 outstanding
// 199 are through, which covers record 10 only, so 11 is next. Slack is added to what is
// outstanding, but not when that is zero.
constexpr AckCase kCases[] = {
    {"all acknowledged, the grace passed", 0, 0, kGrace, false, 13, std::nullopt, 0},
    {"all acknowledged, closed within the grace", 0, 0, 1999ms, false, 10, 10, 0},
    {"all acknowledged, reset within the grace", 0, 0, 20ms, true, 10, 10, 0},
    {"all delivered, then a reset", 0, 0, kGrace, true, 13, std::nullopt, 3},
    {"all delivered, then a close", 0, 0, kGrace, false, 13, std::nullopt, 0},
    {"the last record's last byte outstanding", 0, 1, kGrace, false, 12, 12, 0},
    {"exactly the last record outstanding", 0, 100, kGrace, true, 12, 12, 2},
    {"a byte of the middle one outstanding", 0, 101, kGrace, false, 11, 11, 0},
    {"nothing acknowledged", 0, 300, kGrace, false, 10, 10, 0},
    {"an error reads as nothing acknowledged", 0, UINT64_MAX, kGrace, false, 10, 10, 0},
    {"slack holds back one more", 100, 1, kGrace, false, 11, 11, 0},
    {"slack with an empty queue", 100, 0, kGrace, false, 13, std::nullopt, 0},
};

TEST(AckTracker, ResendsWhatTheServerMayNotHaveRead) {
    for (const AckCase& c : kCases) {
        SCOPED_TRACE(c.name);
        AckTracker t(c.slack, kGrace);
        for (std::uint64_t seq = 10; seq < 13; ++seq) {
            t.Written({seq, 0, seq * 100}, 100);
        }
        const Clock::time_point acked{1h};
        t.Acknowledged(c.unacknowledged, acked);
        // The first call starts the grace time and this one looks again after open: at 1999 ms
        // nothing is delivered yet, at 2000 ms it is.
        EXPECT_EQ(t.Acknowledged(c.unacknowledged, acked + c.open), c.next);
        const AckTracker::Break b = t.Broken(c.reset);
        EXPECT_EQ(b.resendFrom.has_value(), c.resendFrom.has_value());
        if (b.resendFrom && c.resendFrom) {
            EXPECT_EQ(b.resendFrom->seq, *c.resendFrom);
            EXPECT_EQ(b.resendFrom->offset, *c.resendFrom * 100);
        }
        EXPECT_EQ(b.possiblyLost, c.possiblyLost);
        // A new connection starts from nothing.
        EXPECT_EQ(t.Acknowledged(0, acked), std::nullopt);
        // Broken has emptied the tracker, so even a reset finds no delivered record to doubt.
        EXPECT_EQ(t.Broken(true).possiblyLost, 0u);
    }
}

TEST(AckTracker, OurOwnCleanCloseDeliversWhatIsAcknowledged) {
    AckTracker t(0, kGrace);
    for (std::uint64_t seq = 0; seq < 3; ++seq) {
        t.Written({seq, 0, seq * 100}, 100);
    }
    // Records 0 and 1 are acknowledged, but no grace time has passed, so 0 is still the first
    // undelivered.
    EXPECT_EQ(t.Acknowledged(100, Clock::time_point{1h}), 0u);
    EXPECT_EQ(t.Unacknowledged(), 1u);
    // Settle takes what is acknowledged without waiting for the grace time; only record 2 stays
    // held.
    EXPECT_EQ(t.Settle(), 2u);
    EXPECT_EQ(t.Held(), 1u);
}

TEST(AckTracker, ASkippedRecordPassesWithTheRecordsBeforeIt) {
    AckTracker t(0, kGrace);
    t.Written({0, 0, 0}, 100);
    // A skipped record has no bytes to acknowledge, so it can only pass together with the written
    // one before it: 1 with 0, and 3 with 2.
    t.Skipped({1, 0, 100});
    t.Written({2, 0, 200}, 100);
    t.Skipped({3, 0, 300});
    const Clock::time_point acked{1h};
    EXPECT_EQ(t.Acknowledged(100, acked), 0u);
    EXPECT_EQ(t.Acknowledged(100, acked + kGrace), 2u);
    // Record 2 is acknowledged only now, so its own grace time starts here and the answer stays 2
    // until that has passed.
    EXPECT_EQ(t.Acknowledged(0, acked + kGrace), 2u);
    EXPECT_EQ(t.Acknowledged(0, acked + 2 * kGrace), 4u);
    EXPECT_EQ(t.Held(), 0u);
}

TEST(AckTracker, AResetCountsOnlyTheLastBytesDelivered) {
    // With no grace time all ten are delivered at once; the third argument limits how far back a
    // reset casts doubt, here to bytes 750 to 999 of 1000.
    AckTracker t(0, 0ms, 250);
    for (std::uint64_t seq = 0; seq < 10; ++seq) {
        t.Written({seq, 0, seq * 100}, 100);
    }
    EXPECT_EQ(t.Acknowledged(0, Clock::time_point{1h}), 10u);
    // Records with a byte among the last 250: 7, 8 and 9.
    EXPECT_EQ(t.Broken(true).possiblyLost, 3u);
}

}  // namespace
}  // namespace orvanel::client
