// Which records a connection may still lose. A write only hands bytes to the
// kernel; what the server's kernel has acknowledged is what left the
// socket's send queue (SIOCOUTQ). Even that is not the server's reading: a
// server that closes or resets the connection soon after drops what it had
// not read yet. So a record counts as delivered only once its bytes were
// acknowledged and the connection then stayed open for a grace time (or we
// closed it ourselves, cleanly). When the connection breaks, the first record
// not delivered is where sending starts again; when the peer reset it, the
// records delivered just before may have been dropped unread, and are
// counted as possibly lost.
//
// Over UDP nothing is acknowledged: a datagram counts as acknowledged when it
// is written, and a refusal (ICMP port unreachable) within the grace time
// breaks the connection: the datagrams still held are sent again.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "disk_queue.h"

namespace orvanel::client {

// The largest receive buffer Linux grows a TCP connection to by default
// (tcp_rmem's maximum): what a server that resets may have held unread.
inline constexpr std::uint64_t kResetLookBackBytes = 6u << 20;

class AckTracker {
public:
    using Clock = std::chrono::steady_clock;

    // slack: bytes of the unacknowledged queue that may hide a record's
    // acknowledged bytes (a TLS record is only of use whole, so up to one
    // record of ciphertext); 0 for plain TCP and UDP.
    AckTracker(std::uint64_t slack, std::chrono::milliseconds grace, std::uint64_t resetLookBack = kResetLookBackBytes);

    // A record of frameBytes bytes was written after everything before it.
    void Written(const QueuePosition& position, std::uint64_t frameBytes);
    // A record that can never be sent (dropped): it passes, without a grace
    // time, once the records before it are delivered.
    void Skipped(const QueuePosition& position);
    // The socket's send queue holds `unacknowledged` bytes at `now`. Returns
    // the number of the first record not delivered yet, or nullopt when
    // nothing is held.
    std::optional<std::uint64_t> Acknowledged(std::uint64_t unacknowledged, Clock::time_point now);
    // We closed the connection cleanly: everything acknowledged is delivered.
    // Returns as Acknowledged.
    std::optional<std::uint64_t> Settle();

    struct Break {
        std::optional<QueuePosition> resendFrom;  // nullopt: nothing to send again
        std::uint64_t possiblyLost = 0;           // delivered records a reset may have dropped
    };
    // The connection broke (reset: the peer reset it, or refused a datagram);
    // the tracker starts afresh for the next connection.
    Break Broken(bool reset);

    // Records not delivered yet.
    std::size_t Held() const { return held_.size(); }
    // Of them, records whose bytes the server has not acknowledged yet.
    std::size_t Unacknowledged() const { return held_.size() - acked_; }

private:
    struct Entry {
        QueuePosition position;
        std::uint64_t end;  // stream offset after its last byte
        Clock::time_point ackedAt{};
        bool skipped = false;
    };
    std::optional<std::uint64_t> Pop(bool settle, Clock::time_point now);

    std::uint64_t slack_;
    std::chrono::milliseconds grace_;
    std::uint64_t lookBack_;
    std::uint64_t written_ = 0;
    std::deque<Entry> held_;
    std::size_t acked_ = 0;  // the first acked_ entries of held_ are acknowledged
    // Stream offsets after each record delivered within the last lookBack_
    // bytes, for the count of a reset.
    std::deque<std::uint64_t> recent_;
};

}  // namespace orvanel::client
