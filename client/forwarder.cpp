#include "forwarder.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>

#include "ack_tracker.h"
#include "backoff.h"
#include "common/log_escape.h"
#include "record_parse.h"
#include "service_log.h"
#include "wire_text.h"

namespace orvanel::client {
namespace {

using Clock = std::chrono::steady_clock;
using yelt::sender::Transport;

constexpr std::size_t kBatchRecords = 512;
constexpr std::size_t kBatchBytes = 256 * 1024;
// A TLS record carries at most 16 KiB of text; one of them may be partly
// acknowledged and still be of no use to the server.
constexpr std::uint64_t kTlsSlack = 16 * 1024 + 256;

// The server closed its end (or the connection failed): whatever is written
// now is lost.
bool PeerClosed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Bytes written that the server has not acknowledged yet.
std::uint64_t Unacknowledged(int fd) {
    int n = 0;
    if (::ioctl(fd, SIOCOUTQ, &n) != 0 || n < 0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(n);
}

std::string Describe(const ClientConfig& c) {
    const char* t = c.destination.transport == Transport::kUdp ? "UDP" : (c.destination.tls ? "TLS" : "TCP");
    return std::string(t) + " to " + yelt::common::EscapeForLog(c.destination.server) + " port " +
           std::to_string(c.destination.port);
}

}  // namespace

Forwarder::Forwarder(const ClientConfig& config, DiskQueue& queue, Counters& counters, std::string localHost,
                     ForwarderTiming timing)
    : config_(config), queue_(queue), counters_(counters), localHost_(std::move(localHost)), timing_(timing) {}

void Forwarder::Drain(Clock::time_point deadline) {
    drainDeadline_ = deadline.time_since_epoch().count();
    draining_ = true;
    queue_.Wake();
}

void Forwarder::Stop() {
    stop_ = true;
    queue_.Wake();
}

bool Forwarder::Finished() const {
    if (stop_)
        return true;
    return draining_ && Clock::now().time_since_epoch().count() >= drainDeadline_.load();
}

void Forwarder::Wait(Clock::time_point until, const QueuePosition& cursor) {
    while (!Finished()) {
        const auto now = Clock::now();
        if (now >= until)
            return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        queue_.WaitForData(cursor, std::min(left, std::chrono::milliseconds(100)) + std::chrono::milliseconds(1));
        // New records do not cut a backoff short; a drain or a stop does.
        if (draining_ || stop_) {
            if (Finished())
                return;
        }
    }
}

void Forwarder::Failure(const std::string& stage, const std::string& cause) {
    counters_.Failed(stage, cause);
    const auto now = Clock::now();
    if (!failing_ || now - lastFailureLog_ >= timing_.failureLogInterval) {
        std::string line = Describe(config_) + " failed at " + stage + ": " + yelt::common::EscapeForLog(cause);
        if (failuresUnlogged_ > 0)
            line += " (" + std::to_string(failuresUnlogged_) + " more failures since the last line)";
        LogLine(LOG_WARNING, line);
        lastFailureLog_ = now;
        failuresUnlogged_ = 0;
    } else {
        ++failuresUnlogged_;
    }
    failing_ = true;
}

void Forwarder::Run() {
    const bool stream = config_.destination.transport == Transport::kTcp;
    yelt::sender::Connection connection;
    AckTracker tracker(config_.destination.tls ? kTlsSlack : 0);
    Backoff backoff(timing_.firstRetry, timing_.maxRetry, static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull);
    QueuePosition cursor = queue_.Start();
    // Records below this were sent before (by this run or an earlier one).
    std::uint64_t sentMark = queue_.SentBeforeOpen();
    bool everConnected = false;
    Clock::time_point nextAttempt{};
    std::vector<QueuedRecord> batch;
    std::string frames;

    auto broken = [&](const std::string& stage, const std::string& cause) {
        connection.Close();
        connected_ = false;
        if (auto first = tracker.Broken())
            cursor = *first;
        counters_.inFlight = 0;
        Failure(stage, cause);
        nextAttempt = Clock::now() + backoff.Next();
    };

    while (!Finished()) {
        if (!connection.IsOpen()) {
            if (draining_ && !queue_.WaitForData(cursor, std::chrono::milliseconds(0)))
                break;
            if (Clock::now() < nextAttempt) {
                Wait(nextAttempt, cursor);
                continue;
            }
            if (connection.Open(config_.destination) < 0) {
                const auto& f = connection.LastFailure();
                Failure(yelt::sender::StageName(f.stage), f.cause);
                nextAttempt = Clock::now() + backoff.Next();
                continue;
            }
            if (everConnected)
                ++counters_.reconnects;
            if (failing_) {
                LogLine(LOG_NOTICE, Describe(config_) + ": connected again");
                failing_ = false;
                failuresUnlogged_ = 0;
            }
            everConnected = true;
            connected_ = true;
            backoff.Reset();
        }

        if (stream) {
            const int fd = connection.Descriptor();
            if (PeerClosed(fd)) {
                broken("send", "the server closed the connection");
                // A server that closed may have restarted: try at once.
                nextAttempt = Clock::now();
                continue;
            }
            if (auto next = tracker.Acknowledged(Unacknowledged(fd)))
                queue_.Delivered(*next);
            counters_.inFlight = tracker.Held();
        }

        batch.clear();
        queue_.Read(&cursor, kBatchRecords, kBatchBytes, &batch);
        if (batch.empty()) {
            if (draining_ && tracker.Held() == 0)
                break;
            queue_.WaitForData(cursor, std::chrono::milliseconds(stream && tracker.Held() ? 10 : 100));
            continue;
        }

        frames.clear();
        bool failed = false;
        std::uint64_t after = batch.front().position.seq;
        for (const QueuedRecord& r : batch) {
            yelt::sender::Message m =
                ParseRecord(r.bytes, std::chrono::system_clock::time_point(std::chrono::microseconds(r.receivedMicros)),
                            localHost_);
            const std::string text = WireText(config_.format, std::move(m), config_.maxMessageBytes);
            if (stream) {
                const std::size_t before = frames.size();
                char length[24];
                frames.append(length, std::to_chars(length, length + sizeof length, text.size()).ptr);
                frames += ' ';
                frames += text;
                tracker.Written(r.position, frames.size() - before);
            } else if (connection.SendFramed(text) < 0) {
                // Over UDP nothing is acknowledged: what was not written goes
                // with the next connection.
                cursor = r.position;
                failed = true;
                break;
            } else {
                ++counters_.sent;
                if (r.position.seq < sentMark)
                    ++counters_.resent;
                queue_.Delivered(r.position.seq + 1);
            }
            after = r.position.seq + 1;
        }
        if (!stream) {
            if (failed) {
                const auto& f = connection.LastFailure();
                connected_ = false;
                Failure(yelt::sender::StageName(f.stage), f.cause);
                nextAttempt = Clock::now() + backoff.Next();
            }
        } else if (connection.SendFramed(frames) < 0) {
            const auto f = connection.LastFailure();
            broken(yelt::sender::StageName(f.stage), f.cause);
            continue;
        } else {
            counters_.sent += batch.size();
            for (const QueuedRecord& r : batch) {
                if (r.position.seq < sentMark)
                    ++counters_.resent;
            }
        }
        if (after > sentMark) {
            sentMark = after;
            queue_.Sent(after);
        }
    }

    // What is acknowledged at the end counts as delivered.
    if (stream && connection.IsOpen()) {
        if (auto next = tracker.Acknowledged(Unacknowledged(connection.Descriptor())))
            queue_.Delivered(*next);
    }
    connection.Close();
    connected_ = false;
}

}  // namespace orvanel::client
