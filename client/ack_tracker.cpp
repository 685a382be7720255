#include "ack_tracker.h"

namespace orvanel::client {

void AckTracker::Written(const QueuePosition& position, std::uint64_t frameBytes) {
    written_ += frameBytes;
    held_.push_back({position, written_});
}

std::optional<std::uint64_t> AckTracker::Acknowledged(std::uint64_t unacknowledged) {
    if (held_.empty())
        return std::nullopt;
    // An empty send queue says that everything arrived; otherwise the slack
    // is taken from what it acknowledges.
    const std::uint64_t pending = unacknowledged == 0 ? 0 : unacknowledged + slack_;
    const std::uint64_t acked = pending >= written_ ? 0 : written_ - pending;
    std::uint64_t next = held_.front().position.seq;
    while (!held_.empty() && held_.front().end <= acked) {
        next = held_.front().position.seq + 1;
        held_.pop_front();
    }
    return next;
}

std::optional<QueuePosition> AckTracker::Broken() {
    std::optional<QueuePosition> first;
    if (!held_.empty())
        first = held_.front().position;
    held_.clear();
    written_ = 0;
    return first;
}

std::optional<std::uint64_t> AckTracker::NextAfterHeld() const {
    if (held_.empty())
        return std::nullopt;
    return held_.back().position.seq + 1;
}

}  // namespace orvanel::client
