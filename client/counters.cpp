/*
 * Keeps the newest failure and the time of the newest delivery under one mutex, and renders them
 * with the atomic counts and the queue's figures as the status text. The counts are loaded one by
 * one without that mutex, so a status taken while records flow is no single snapshot, and its
 * numbers need not add up exactly.
 */
#include "counters.h"

#include <json/json.h>

#include <ctime>

namespace orvanel::client {

void Counters::Failed(const std::string& stage, const std::string& cause) {
    std::lock_guard lock(mutex_);
    // Overwrites the failure before it; a later delivery does not clear it. The values go in by
    // position, so they must follow the order of LastFailure's fields.
    last_ = {std::chrono::system_clock::now(), stage, cause, true};
}

Counters::LastFailure Counters::Last() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so time, stage and cause belong to one
    // failure.
    return last_;
}

void Counters::DeliveredNow() {
    std::lock_guard lock(mutex_);
    lastDelivered_ = std::chrono::system_clock::now();
}

std::optional<std::chrono::system_clock::time_point> Counters::LastDelivered() const {
    std::lock_guard lock(mutex_);
    return lastDelivered_;
}

std::string StatusJson(const Counters& counters, const QueueFigures& queue, const std::string& destination,
                       bool connected) {
    Json::Value status(Json::objectValue);
    // The cast selects the 64-bit unsigned constructor, so large counts are not narrowed.
    auto count = [](std::uint64_t n) { return Json::Value(static_cast<Json::UInt64>(n)); };
    status["destination"] = destination;
    status["connected"] = connected;
    status["updated"] = UtcText(std::chrono::system_clock::now());
    status["received"] = count(counters.received.load());
    status["filtered_out"] = count(counters.filteredOut.load());
    status["sent"] = count(counters.sent.load());
    status["resent"] = count(counters.resent.load());
    status["reconnects"] = count(counters.reconnects.load());
    status["queued_memory"] = count(counters.inFlight.load());
    status["queued_disk"] = count(queue.onDisk);
    status["queued_disk_bytes"] = count(queue.diskBytes);
    // Two sources, one total: 3 dropped by the queue and 2 unsendable show as 5. Records dropped
    // after being sent stay apart, in dropped_sent.
    status["dropped"] = count(queue.dropped + counters.droppedUnsendable.load());
    status["dropped_sent"] = count(queue.droppedSent);
    status["held_memory"] = count(queue.heldMemory);
    status["possibly_lost"] = count(counters.possiblyLost.load());
    status["journal_received"] = count(counters.journalReceived.load());
    status["journal_own_lines"] = count(counters.journalOwn.load());
    status["journal_pauses"] = count(counters.journalPauses.load());
    const Counters::LastFailure last = counters.Last();
    if (last.any) {
        Json::Value failure(Json::objectValue);
        failure["time"] = UtcText(last.time);
        failure["stage"] = last.stage;
        failure["cause"] = last.cause;
        status["last_failure"] = failure;
    } else {
        // An explicit null, so the key is present even before the first failure.
        status["last_failure"] = Json::Value();
    }
    const auto delivered = counters.LastDelivered();
    // Both branches are made Json::Value because a conditional needs one common type; null means
    // no delivery yet in this run.
    status["last_delivered"] = delivered ? Json::Value(UtcText(*delivered)) : Json::Value();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, status) + "\n";
}

}  // namespace orvanel::client
