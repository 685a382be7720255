/*
 * Keeps written and skipped records in one queue, in call order. Acknowledged turns the socket's
 * unacknowledged count into a stream offset and marks the records ending at or before it; Pop then
 * takes marked records off the front. Broken clears the queue and the offsets, so the next
 * connection counts from zero.
 */
#include "ack_tracker.h"

namespace orvanel::client {

AckTracker::AckTracker(std::uint64_t slack, std::chrono::milliseconds grace, std::uint64_t resetLookBack)
    : slack_(slack), grace_(grace), lookBack_(resetLookBack) {}

void AckTracker::Written(const QueuePosition& position, std::uint64_t frameBytes) {
    written_ += frameBytes;
    held_.push_back({position, written_});
}

void AckTracker::Skipped(const QueuePosition& position) {
    // It adds no bytes, so it shares the end offset of the record before it and is marked together
    // with it.
    Entry e{position, written_};
    e.skipped = true;
    held_.push_back(e);
}

std::optional<std::uint64_t> AckTracker::Acknowledged(std::uint64_t unacknowledged, Clock::time_point now) {
    if (held_.empty()) {
        return std::nullopt;
    }
    // An empty send queue says that everything arrived; otherwise the slack
    // is taken from what it acknowledges.
    const std::uint64_t pending = unacknowledged == 0 ? 0 : unacknowledged + slack_;
    // With 300 written and 100 pending, records ending at 100 and 200 are marked. Slack can push
    // pending past written_; that gives 0 rather than wrapping.
    const std::uint64_t acked = pending >= written_ ? 0 : written_ - pending;
    // Starting at acked_ leaves earlier ackedAt times alone, so repeated calls do not restart the
    // grace time.
    for (; acked_ < held_.size() && held_[acked_].end <= acked; ++acked_) {
        held_[acked_].ackedAt = now;
    }
    return Pop(false, now);
}

std::optional<std::uint64_t> AckTracker::Settle() {
    if (held_.empty()) {
        return std::nullopt;
    }
    return Pop(true, Clock::time_point{});
}

std::optional<std::uint64_t> AckTracker::Pop(bool settle, Clock::time_point now) {
    std::uint64_t next = held_.front().position.seq;
    while (acked_ > 0) {
        const Entry& e = held_.front();
        if (!e.skipped && !settle && now - e.ackedAt < grace_) {
            break;
        }
        next = e.position.seq + 1;
        if (!e.skipped) {
            recent_.push_back(e.end);
            // With a lookBack_ of 0 even the offset just added goes, hence the test for empty.
            while (!recent_.empty() && recent_.front() + lookBack_ <= e.end) {
                recent_.pop_front();
            }
        }
        held_.pop_front();
        --acked_;
    }
    return next;
}

AckTracker::Break AckTracker::Broken(bool reset) {
    Break b;
    if (!held_.empty()) {
        b.resendFrom = held_.front().position;
    }
    if (reset) {
        b.possiblyLost = recent_.size();
    }
    held_.clear();
    recent_.clear();
    acked_ = 0;
    written_ = 0;
    return b;
}

}  // namespace orvanel::client
