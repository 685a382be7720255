// What a broken stream connection must send again, from the bytes that the
// server has not acknowledged.
#include <gtest/gtest.h>

#include <optional>

#include "ack_tracker.h"

namespace orvanel::client {
namespace {

struct AckCase {
    const char* name;
    std::uint64_t slack;
    std::uint64_t unacknowledged;       // after records 10, 11, 12 of 100 bytes each
    std::optional<std::uint64_t> next;  // first record not known to be delivered
    std::optional<std::uint64_t> resendFrom;
};

constexpr AckCase kCases[] = {
    {"all acknowledged", 0, 0, 13, std::nullopt},
    {"the last record's last byte outstanding", 0, 1, 12, 12},
    {"exactly the last record outstanding", 0, 100, 12, 12},
    {"a byte of the middle one outstanding", 0, 101, 11, 11},
    {"nothing acknowledged", 0, 300, 10, 10},
    {"an error reads as nothing acknowledged", 0, UINT64_MAX, 10, 10},
    {"slack holds back one more", 100, 1, 11, 11},
    {"slack with an empty queue", 100, 0, 13, std::nullopt},
};

TEST(AckTracker, ResendsWhatTheServerCannotHaveReceived) {
    for (const AckCase& c : kCases) {
        SCOPED_TRACE(c.name);
        AckTracker t(c.slack);
        for (std::uint64_t seq = 10; seq < 13; ++seq)
            t.Written({seq, 0, seq * 100}, 100);
        EXPECT_EQ(t.Acknowledged(c.unacknowledged), c.next);
        std::optional<QueuePosition> from = t.Broken();
        EXPECT_EQ(from.has_value(), c.resendFrom.has_value());
        if (from && c.resendFrom) {
            EXPECT_EQ(from->seq, *c.resendFrom);
            EXPECT_EQ(from->offset, *c.resendFrom * 100);
        }
        // A new connection starts from nothing.
        EXPECT_EQ(t.Acknowledged(0), std::nullopt);
    }
}

}  // namespace
}  // namespace orvanel::client
