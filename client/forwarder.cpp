#include "forwarder.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// How the server's end of the connection stands. A reset (rather than a
// close) is what a server's kernel sends when it closes with bytes unread.
enum class PeerState { kOpen, kClosed, kReset };

struct Peer {
    PeerState state = PeerState::kOpen;
    int error = 0;  // the socket's pending error (a refused datagram, a reset)
};

Peer PeerOf(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
        return {};
    Peer peer{PeerState::kClosed, 0};
    socklen_t len = sizeof peer.error;
    if ((p.revents & POLLERR) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &peer.error, &len) != 0)
        peer.error = 0;
    if (peer.error == ECONNRESET)
        peer.state = PeerState::kReset;
    return peer;
}

// The words of the sender library's lines for the causes met here.
std::string Cause(const Peer& peer) {
    if (peer.error == 0)
        return "the server closed the connection";
    const char* text = strerrordesc_np(peer.error);
    const std::string detail = text ? text : "unknown error";
    if (peer.error == ECONNRESET)
        return "reset by the server (" + detail + ")";
    if (peer.error == ECONNREFUSED)
        return "refused (" + detail + ")";
    return detail;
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
    : config_(config),
      queue_(queue),
      counters_(counters),
      localHost_(std::move(localHost)),
      timing_(timing),
      lines_(timing.failureLogInterval) {}

void Forwarder::Drain(Clock::time_point deadline) {
    drainDeadline_ = deadline.time_since_epoch().count();
    draining_ = true;
    {
        std::lock_guard lock(wakeMutex_);
        ++wakes_;
    }
    wakeCv_.notify_all();
    queue_.Wake();
}

void Forwarder::Stop() {
    stop_ = true;
    {
        std::lock_guard lock(wakeMutex_);
        ++wakes_;
    }
    wakeCv_.notify_all();
    queue_.Wake();
}

bool Forwarder::Finished() const {
    if (stop_)
        return true;
    return draining_ && Clock::now().time_since_epoch().count() >= drainDeadline_.load();
}

bool Forwarder::RetryDue(Clock::time_point failedAt, std::chrono::milliseconds wait, const QueuePosition& cursor) {
    while (!Finished()) {
        const bool waiting = queue_.Records() > cursor.seq;
        const auto due = failedAt + (waiting ? std::min(wait, timing_.maxRetryWhileQueued) : wait);
        const auto now = Clock::now();
        if (now >= due)
            return true;
        if (!waiting) {
            // Nothing to send: the first new record shortens the wait.
            queue_.WaitForData(cursor, std::chrono::ceil<std::chrono::milliseconds>(due - now));
            if (draining_)
                return false;
            continue;
        }
        // Records wait, so the queue has data at once: only the retry time,
        // a stop or a drain ends this wait.
        std::unique_lock lock(wakeMutex_);
        const std::uint64_t seen = wakes_;
        if (stop_)
            return false;
        auto until = due;
        if (draining_)
            until = std::min(until, Clock::time_point(Clock::duration(drainDeadline_.load())));
        wakeCv_.wait_until(lock, until, [&] { return wakes_ != seen; });
        if (wakes_ != seen)
            return false;
    }
    return false;
}

void Forwarder::Limited(int priority, const std::string& key, std::string line) {
    std::uint64_t leftOut = 0;
    if (!lines_.Due(key, Clock::now(), &leftOut))
        return;
    if (leftOut > 0)
        line += " (" + std::to_string(leftOut) + " more since the last such line)";
    LogLine(priority, line);
}

void Forwarder::Failure(const std::string& stage, const std::string& cause) {
    counters_.Failed(stage, cause);
    failing_ = true;
    Limited(LOG_WARNING, stage + ": " + cause,
            Describe(config_) + " failed at " + stage + ": " + yelt::common::EscapeForLog(cause));
}

void Forwarder::Recovered() {
    if (!failing_)
        return;
    failing_ = false;
    Limited(LOG_NOTICE, "connected again", Describe(config_) + ": connected again");
}

void Forwarder::Run() {
    const bool stream = config_.destination.transport == Transport::kTcp;
    yelt::sender::Connection connection;
    // Its line for every attempt would defeat the limits of this one's.
    connection.LogFailures(false);
    AckTracker tracker(config_.destination.tls ? kTlsSlack : 0, stream ? timing_.streamGrace : timing_.datagramGrace);
    Backoff backoff(timing_.firstRetry, timing_.maxRetry, static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull);
    QueuePosition cursor = queue_.Start();
    // Records below this were sent before (by this run or an earlier one).
    std::uint64_t sentMark = queue_.SentBeforeOpen();
    // Records below this that could not be sent are counted already.
    std::uint64_t droppedMark = 0;
    std::uint64_t deliveredMark = cursor.seq;
    bool everConnected = false;
    bool deliveredHere = false;  // on the connection now open
    Clock::time_point failedAt{};
    std::chrono::milliseconds retryWait{0};
    std::vector<QueuedRecord> batch;
    std::string frames;

    auto delivered = [&](std::optional<std::uint64_t> next) {
        if (!next || *next <= deliveredMark)
            return;
        deliveredMark = *next;
        queue_.Delivered(*next);
        deliveredHere = true;
        backoff.Reset();
        Recovered();
    };
    auto broken = [&](const std::string& stage, const std::string& cause, PeerState how) {
        connection.Close();
        connected_ = false;
        const AckTracker::Break b = tracker.Broken(how == PeerState::kReset);
        if (b.resendFrom)
            cursor = *b.resendFrom;
        counters_.possiblyLost += b.possiblyLost;
        counters_.inFlight = 0;
        Failure(stage, cause);
        // A server that took records and then closed may have restarted: it
        // is tried at once. One that took nothing waits the backoff.
        failedAt = Clock::now();
        retryWait = how != PeerState::kOpen && deliveredHere ? std::chrono::milliseconds(0) : backoff.Next();
    };
    auto peerOfFailure = [](const yelt::sender::Failure& f) {
        if (f.error == ECONNRESET)
            return PeerState::kReset;
        return f.error == EPIPE ? PeerState::kClosed : PeerState::kOpen;
    };

    while (!Finished()) {
        if (!connection.IsOpen()) {
            if (draining_ && !queue_.WaitForData(cursor, std::chrono::milliseconds(0)))
                break;
            if (!RetryDue(failedAt, retryWait, cursor))
                continue;
            if (connection.Open(config_.destination) < 0) {
                const auto& f = connection.LastFailure();
                Failure(yelt::sender::StageName(f.stage), f.cause);
                failedAt = Clock::now();
                retryWait = backoff.Next();
                continue;
            }
            if (everConnected)
                ++counters_.reconnects;
            everConnected = true;
            deliveredHere = false;
            connected_ = true;
        }

        const int fd = connection.Descriptor();
        if (const Peer peer = PeerOf(fd); peer.state != PeerState::kOpen) {
            broken("send", Cause(peer), peer.state);
            continue;
        }
        delivered(tracker.Acknowledged(stream ? Unacknowledged(fd) : 0, Clock::now()));
        counters_.inFlight = tracker.Held();

        batch.clear();
        queue_.Read(&cursor, kBatchRecords, kBatchBytes, &batch);
        if (batch.empty()) {
            if (draining_ && tracker.Unacknowledged() == 0)
                break;
            queue_.WaitForData(cursor, std::chrono::milliseconds(tracker.Unacknowledged() ? 10 : 100));
            continue;
        }

        frames.clear();
        std::optional<yelt::sender::Failure> failed;
        std::uint64_t after = batch.front().position.seq;
        auto countSent = [&](const QueuedRecord& r) {
            ++counters_.sent;
            if (r.position.seq < sentMark)
                ++counters_.resent;
        };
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
                const yelt::sender::Failure& f = connection.LastFailure();
                if (f.error != EMSGSIZE) {
                    // What was not written goes with the next connection.
                    cursor = r.position;
                    failed = f;
                    break;
                }
                // No connection mends a record too long for a datagram: it is
                // the record's fault, and the rest go on.
                if (r.position.seq >= droppedMark) {
                    ++counters_.droppedUnsendable;
                    droppedMark = r.position.seq + 1;
                }
                tracker.Skipped(r.position);
                Limited(LOG_WARNING, "unsendable record",
                        Describe(config_) + ": record " + std::to_string(r.position.seq) +
                            " dropped: " + yelt::common::EscapeForLog(f.cause));
            } else {
                tracker.Written(r.position, text.size());
                countSent(r);
            }
            after = r.position.seq + 1;
        }
        if (stream) {
            if (connection.SendFramed(frames) < 0) {
                // Nothing of the batch counts as sent.
                failed = connection.LastFailure();
                after = batch.front().position.seq;
            } else {
                for (const QueuedRecord& r : batch)
                    countSent(r);
            }
        }
        if (after > sentMark) {
            sentMark = after;
            queue_.Sent(after);
        }
        if (failed)
            broken(yelt::sender::StageName(failed->stage), failed->cause, peerOfFailure(*failed));
    }

    // A clean close of our own: what is acknowledged by then is delivered.
    if (connection.IsOpen()) {
        const int fd = connection.Descriptor();
        const bool open = PeerOf(fd).state == PeerState::kOpen;
        if (open)
            delivered(tracker.Acknowledged(stream ? Unacknowledged(fd) : 0, Clock::now()));
        if (connection.Close() == 0 && open)
            delivered(tracker.Settle());
    }
    connection.Close();
    connected_ = false;
}

}  // namespace orvanel::client
