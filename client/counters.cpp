#include "counters.h"

#include <json/json.h>

#include <ctime>

namespace orvanel::client {

void Counters::Failed(const std::string& stage, const std::string& cause) {
    std::lock_guard lock(mutex_);
    last_ = {std::chrono::system_clock::now(), stage, cause, true};
}

Counters::LastFailure Counters::Last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string StatusJson(const Counters& c, const QueueFigures& q, const std::string& destination, bool connected) {
    Json::Value v(Json::objectValue);
    auto u = [](std::uint64_t n) { return Json::Value(static_cast<Json::UInt64>(n)); };
    v["destination"] = destination;
    v["connected"] = connected;
    v["updated"] = UtcText(std::chrono::system_clock::now());
    v["received"] = u(c.received.load());
    v["filtered_out"] = u(c.filteredOut.load());
    v["sent"] = u(c.sent.load());
    v["resent"] = u(c.resent.load());
    v["reconnects"] = u(c.reconnects.load());
    v["queued_memory"] = u(c.inFlight.load());
    v["queued_disk"] = u(q.onDisk);
    v["queued_disk_bytes"] = u(q.diskBytes);
    v["dropped"] = u(q.dropped + c.droppedUnsendable.load());
    v["dropped_sent"] = u(q.droppedSent);
    v["held_memory"] = u(q.heldMemory);
    v["possibly_lost"] = u(c.possiblyLost.load());
    const Counters::LastFailure last = c.Last();
    if (last.any) {
        Json::Value f(Json::objectValue);
        f["time"] = UtcText(last.time);
        f["stage"] = last.stage;
        f["cause"] = last.cause;
        v["last_failure"] = f;
    } else {
        v["last_failure"] = Json::Value();
    }
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    return Json::writeString(w, v) + "\n";
}

}  // namespace orvanel::client
