// Which records a stream connection may still lose. A write only hands bytes
// to the kernel; what the server's kernel has acknowledged is what left the
// socket's send queue (SIOCOUTQ). Each record stays here, with the position
// of its last byte in the connection's stream, until the acknowledged bytes
// pass it; when the connection breaks, the first record still here is where
// sending starts again.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "disk_queue.h"

namespace orvanel::client {

class AckTracker {
public:
    // slack: bytes of the unacknowledged queue that may hide a record's
    // acknowledged bytes (a TLS record is only of use whole, so up to one
    // record of ciphertext); 0 for plain TCP.
    explicit AckTracker(std::uint64_t slack = 0) : slack_(slack) {}

    // A record of frameBytes bytes was written after everything before it.
    void Written(const QueuePosition& position, std::uint64_t frameBytes);
    // The socket's send queue holds unacknowledged bytes: the records wholly
    // before them are delivered. Returns the number of the first record not
    // known to be delivered, or nullopt when nothing is held.
    std::optional<std::uint64_t> Acknowledged(std::uint64_t unacknowledged);
    // The connection broke: the first record to send again (nullopt: none),
    // and the tracker starts afresh for the next connection.
    std::optional<QueuePosition> Broken();

    std::size_t Held() const { return held_.size(); }
    // The number of the record after the last one written.
    std::optional<std::uint64_t> NextAfterHeld() const;

private:
    struct Entry {
        QueuePosition position;
        std::uint64_t end;  // stream offset after its last byte
    };
    std::uint64_t slack_;
    std::uint64_t written_ = 0;
    std::deque<Entry> held_;
};

}  // namespace orvanel::client
