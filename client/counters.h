// What the service counts, shared by its reader and its sender, and the
// status file that shows it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/utc_text.h"

namespace orvanel::client {

struct Counters {
    std::atomic<std::uint64_t> received{0};         // records read from the socket and the journal
    std::atomic<std::uint64_t> filteredOut{0};      // of them, not forwarded by the filters
    std::atomic<std::uint64_t> journalReceived{0};  // of them, from the journal
    // Entries of the service's own that the journal holds, not forwarded.
    std::atomic<std::uint64_t> journalOwn{0};
    // Times the journal's reader paused because the disk queue refused records.
    std::atomic<std::uint64_t> journalPauses{0};
    std::atomic<std::uint64_t> sent{0};         // records written to the server, repeats included
    std::atomic<std::uint64_t> resent{0};       // of them, sent again after a broken connection or a restart
    std::atomic<std::uint64_t> reconnects{0};   // connections opened after the first
    std::atomic<std::uint64_t> inFlight{0};     // sent, not yet acknowledged by the server
    std::atomic<std::uint64_t> droppedHeld{0};  // read while the disk refused them, past the bound of memory
    // Records that no connection can take (too long for one datagram).
    std::atomic<std::uint64_t> droppedUnsendable{0};
    // Records counted delivered on a connection that the server then reset:
    // it may have dropped them unread, and nothing tells.
    std::atomic<std::uint64_t> possiblyLost{0};

    void Failed(const std::string& stage, const std::string& cause);

    struct LastFailure {
        std::chrono::system_clock::time_point time;
        std::string stage, cause;
        bool any = false;
    };
    LastFailure Last() const;

    // Records were delivered now (the checkpoint may pass them).
    void DeliveredNow();
    // When records were last delivered; nullopt before the first delivery of
    // this run.
    std::optional<std::chrono::system_clock::time_point> LastDelivered() const;

private:
    mutable std::mutex mutex_;
    LastFailure last_;
    std::optional<std::chrono::system_clock::time_point> lastDelivered_;
};

struct QueueFigures {
    std::uint64_t onDisk = 0;  // records not known to be delivered
    std::uint64_t diskBytes = 0;
    std::uint64_t dropped = 0;      // records that will never be sent
    std::uint64_t droppedSent = 0;  // dropped after they were sent once, before they were acknowledged
    std::uint64_t heldMemory = 0;   // read while the disk refuses them, held to be appended
};

// The status as one JSON object (docs/client-service.md).
std::string StatusJson(const Counters& counters, const QueueFigures& queue, const std::string& destination,
                       bool connected);

// "2026-12-02T09:05:07Z", as the status, the log lines and the server write it.
using yelt::common::UtcText;

}  // namespace orvanel::client
