#include "forwarder.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "ack_tracker.h"
#include "backoff.h"
#include "common/log_escape.h"
#include "queued_record.h"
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
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
        return {};
    }
    Peer peer{PeerState::kClosed, 0};
    socklen_t len = sizeof peer.error;
    if ((p.revents & POLLERR) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &peer.error, &len) != 0) {
        peer.error = 0;
    }
    if (peer.error == ECONNRESET) {
        peer.state = PeerState::kReset;
    }
    return peer;
}

// The words of the sender library's lines for the causes met here.
std::string Cause(const Peer& peer) {
    if (peer.error == 0) {
        return "the server closed the connection";
    }
    const char* text = strerrordesc_np(peer.error);
    const std::string detail = text ? text : "unknown error";
    if (peer.error == ECONNRESET) {
        return "reset by the server (" + detail + ")";
    }
    if (peer.error == ECONNREFUSED) {
        return "refused (" + detail + ")";
    }
    return detail;
}

// Bytes written that the server has not acknowledged yet.
std::uint64_t Unacknowledged(int fd) {
    int n = 0;
    if (::ioctl(fd, SIOCOUTQ, &n) != 0 || n < 0) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(n);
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
    if (stop_) {
        return true;
    }
    return draining_ && Clock::now().time_since_epoch().count() >= drainDeadline_.load();
}

bool Forwarder::RetryDue(Clock::time_point failedAt, std::chrono::milliseconds wait, const QueuePosition& cursor) {
    while (!Finished()) {
        const bool waiting = queue_.Records() > cursor.seq;
        const auto due = failedAt + (waiting ? std::min(wait, timing_.maxRetryWhileQueued) : wait);
        const auto now = Clock::now();
        if (now >= due) {
            return true;
        }
        if (!waiting) {
            // Nothing to send: the first new record shortens the wait.
            queue_.WaitForData(cursor, std::chrono::ceil<std::chrono::milliseconds>(due - now));
            if (draining_) {
                return false;
            }
            continue;
        }
        // Records wait, so the queue has data at once: only the retry time,
        // a stop or a drain ends this wait.
        std::unique_lock lock(wakeMutex_);
        const std::uint64_t seen = wakes_;
        if (stop_) {
            return false;
        }
        auto until = due;
        if (draining_) {
            until = std::min(until, Clock::time_point(Clock::duration(drainDeadline_.load())));
        }
        wakeCv_.wait_until(lock, until, [&] { return wakes_ != seen; });
        if (wakes_ != seen) {
            return false;
        }
    }
    return false;
}

void Forwarder::Limited(int priority, const std::string& key, std::string line) {
    std::uint64_t leftOut = 0;
    if (!lines_.Due(key, Clock::now(), &leftOut)) {
        return;
    }
    if (leftOut > 0) {
        line += " (" + std::to_string(leftOut) + " more since the last such line)";
    }
    LogLine(priority, line);
}

void Forwarder::Failure(const std::string& stage, const std::string& cause) {
    counters_.Failed(stage, cause);
    failing_ = true;
    Limited(
        LOG_WARNING, stage + ": " + cause,
        DescribeDestination(config_.destination) + " failed at " + stage + ": " + yelt::common::EscapeForLog(cause));
}

void Forwarder::Recovered() {
    if (!failing_) {
        return;
    }
    failing_ = false;
    Limited(LOG_NOTICE, "connected again", DescribeDestination(config_.destination) + ": connected again");
}

// One run of the sender: the connection, what is written on it and not yet
// acknowledged, and how far the queue has been read, sent and delivered.
struct Forwarder::Link {
    explicit Link(Forwarder& owner)
        : owner(owner),
          stream(owner.config_.destination.transport == Transport::kTcp),
          tracker(owner.config_.destination.tls ? kTlsSlack : 0,
                  stream ? owner.timing_.streamGrace : owner.timing_.datagramGrace),
          backoff(owner.timing_.firstRetry, owner.timing_.maxRetry,
                  static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull),
          cursor(owner.queue_.Start()),
          sentMark(owner.queue_.SentBeforeOpen()),
          deliveredMark(cursor.seq) {
        // Its line for every attempt would defeat the limits of this one's.
        connection.LogFailures(false);
    }

    enum class Step { kGoOn, kAgain, kDone };

    void Run() {
        while (!owner.Finished()) {
            if (!connection.IsOpen()) {
                const Step step = Connect();
                if (step == Step::kDone) {
                    break;
                }
                if (step == Step::kAgain) {
                    continue;
                }
            }
            if (!NoteAcknowledgements()) {
                continue;
            }
            const Step step = ReadBatch();
            if (step == Step::kDone) {
                break;
            }
            if (step == Step::kAgain) {
                continue;
            }
            if (stream) {
                SendStream();
            } else {
                SendDatagrams();
            }
        }
        CloseCleanly();
    }

    Step Connect() {
        if (owner.draining_ && !owner.queue_.WaitForData(cursor, std::chrono::milliseconds(0))) {
            return Step::kDone;
        }
        if (!owner.RetryDue(failedAt, retryWait, cursor)) {
            return Step::kAgain;
        }
        if (connection.Open(owner.config_.destination) < 0) {
            const yelt::sender::Failure& failure = connection.LastFailure();
            owner.Failure(yelt::sender::StageName(failure.stage), failure.cause);
            failedAt = Clock::now();
            retryWait = backoff.Next();
            return Step::kAgain;
        }
        if (everConnected) {
            ++owner.counters_.reconnects;
        }
        everConnected = true;
        deliveredHere = false;
        owner.connected_ = true;
        return Step::kGoOn;
    }

    // False when the server's end is gone and the connection with it.
    bool NoteAcknowledgements() {
        const int fd = connection.Descriptor();
        if (const Peer peer = PeerOf(fd); peer.state != PeerState::kOpen) {
            Broken("send", Cause(peer), peer.state);
            return false;
        }
        Delivered(tracker.Acknowledged(stream ? Unacknowledged(fd) : 0, Clock::now()));
        owner.counters_.inFlight = tracker.Held();
        return true;
    }

    Step ReadBatch() {
        batch.clear();
        owner.queue_.Read(&cursor, kBatchRecords, kBatchBytes, &batch);
        if (!batch.empty()) {
            return Step::kGoOn;
        }
        if (owner.draining_ && tracker.Unacknowledged() == 0) {
            return Step::kDone;
        }
        owner.queue_.WaitForData(cursor, std::chrono::milliseconds(tracker.Unacknowledged() ? 10 : 100));
        return Step::kAgain;
    }

    std::string Text(const QueuedRecord& record) const {
        yelt::sender::Message message = ParseQueuedRecord(
            record.bytes, std::chrono::system_clock::time_point(std::chrono::microseconds(record.receivedMicros)),
            owner.localHost_);
        return WireText(owner.config_.format, std::move(message), owner.config_.maxMessageBytes);
    }

    // The batch goes in one write; nothing of it counts as sent when that
    // write fails.
    void SendStream() {
        frames.clear();
        for (const QueuedRecord& record : batch) {
            const std::size_t before = frames.size();
            frames += yelt::sender::FrameOctetCounted(Text(record));
            tracker.Written(record.position, frames.size() - before);
        }
        if (connection.SendFramed(frames) < 0) {
            const yelt::sender::Failure failure = connection.LastFailure();
            MarkSent(batch.front().position.seq);
            Broken(yelt::sender::StageName(failure.stage), failure.cause, PeerOfFailure(failure));
            return;
        }
        for (const QueuedRecord& record : batch) {
            CountSent(record);
        }
        MarkSent(batch.back().position.seq + 1);
    }

    // One datagram a record; at a failure, what was not written goes with
    // the next connection.
    void SendDatagrams() {
        std::uint64_t after = batch.front().position.seq;
        for (const QueuedRecord& record : batch) {
            const std::string text = Text(record);
            if (connection.SendFramed(text) < 0) {
                const yelt::sender::Failure failure = connection.LastFailure();
                if (failure.error != EMSGSIZE) {
                    cursor = record.position;
                    MarkSent(after);
                    Broken(yelt::sender::StageName(failure.stage), failure.cause, PeerOfFailure(failure));
                    return;
                }
                Unsendable(record, failure);
            } else {
                tracker.Written(record.position, text.size());
                CountSent(record);
            }
            after = record.position.seq + 1;
        }
        MarkSent(after);
    }

    // No connection mends a record too long for a datagram: it is the
    // record's fault, and the rest go on.
    void Unsendable(const QueuedRecord& record, const yelt::sender::Failure& failure) {
        if (record.position.seq >= droppedMark) {
            ++owner.counters_.droppedUnsendable;
            droppedMark = record.position.seq + 1;
        }
        tracker.Skipped(record.position);
        owner.Limited(LOG_WARNING, "unsendable record",
                      DescribeDestination(owner.config_.destination) + ": record " +
                          std::to_string(record.position.seq) +
                          " dropped: " + yelt::common::EscapeForLog(failure.cause));
    }

    void CountSent(const QueuedRecord& record) {
        ++owner.counters_.sent;
        if (record.position.seq < sentMark) {
            ++owner.counters_.resent;
        }
    }

    void MarkSent(std::uint64_t after) {
        if (after > sentMark) {
            sentMark = after;
            owner.queue_.Sent(after);
        }
    }

    void Delivered(std::optional<std::uint64_t> next) {
        if (!next || *next <= deliveredMark) {
            return;
        }
        deliveredMark = *next;
        owner.queue_.Delivered(*next);
        owner.counters_.DeliveredNow();
        deliveredHere = true;
        backoff.Reset();
        owner.Recovered();
    }

    void Broken(const std::string& stage, const std::string& cause, PeerState how) {
        connection.Close();
        owner.connected_ = false;
        const AckTracker::Break lost = tracker.Broken(how == PeerState::kReset);
        if (lost.resendFrom) {
            cursor = *lost.resendFrom;
        }
        owner.counters_.possiblyLost += lost.possiblyLost;
        owner.counters_.inFlight = 0;
        owner.Failure(stage, cause);
        // A server that took records and then closed may have restarted: it
        // is tried at once. One that took nothing waits the backoff.
        failedAt = Clock::now();
        retryWait = how != PeerState::kOpen && deliveredHere ? std::chrono::milliseconds(0) : backoff.Next();
    }

    static PeerState PeerOfFailure(const yelt::sender::Failure& failure) {
        if (failure.error == ECONNRESET) {
            return PeerState::kReset;
        }
        return failure.error == EPIPE ? PeerState::kClosed : PeerState::kOpen;
    }

    // A clean close of our own: what is acknowledged by then is delivered.
    void CloseCleanly() {
        if (connection.IsOpen()) {
            const int fd = connection.Descriptor();
            const bool open = PeerOf(fd).state == PeerState::kOpen;
            if (open) {
                Delivered(tracker.Acknowledged(stream ? Unacknowledged(fd) : 0, Clock::now()));
            }
            if (connection.Close() == 0 && open) {
                Delivered(tracker.Settle());
            }
        }
        connection.Close();
        owner.connected_ = false;
    }

    Forwarder& owner;
    const bool stream;
    yelt::sender::Connection connection;
    AckTracker tracker;
    Backoff backoff;
    QueuePosition cursor;
    // Records below this were sent before (by this run or an earlier one).
    std::uint64_t sentMark;
    // Records below this that could not be sent are counted already.
    std::uint64_t droppedMark = 0;
    std::uint64_t deliveredMark;
    bool everConnected = false;
    bool deliveredHere = false;  // on the connection now open
    Clock::time_point failedAt{};
    std::chrono::milliseconds retryWait{0};
    std::vector<QueuedRecord> batch;
    std::string frames;
};

void Forwarder::Run() { Link(*this).Run(); }

}  // namespace orvanel::client
