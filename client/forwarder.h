// The sending side of the service: reads the disk queue from its checkpoint
// on, keeps one connection to the server (reopened with backoff when it is
// lost), and reports back what the server has received.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "client_config.h"
#include "counters.h"
#include "disk_queue.h"
#include "line_limiter.h"

namespace orvanel::client {

struct ForwarderTiming {
    std::chrono::milliseconds firstRetry{200};
    std::chrono::milliseconds maxRetry{30000};
    // While records wait, a failed connection is tried again at least this
    // often, so that sending resumes this soon after the server's return.
    std::chrono::milliseconds maxRetryWhileQueued{2000};
    // A record acknowledged over a stream counts as delivered once the
    // connection stayed open this long after: a server that resets or closes
    // sooner gets it again.
    std::chrono::milliseconds streamGrace{2000};
    // A datagram counts as delivered once no refusal came back within this
    // (as long as the sender library waits for one at a close).
    std::chrono::milliseconds datagramGrace{200};
    // Each kind of repeated line (a failure, the recovery, a dropped record)
    // is written once per this much time.
    std::chrono::milliseconds failureLogInterval{30000};
};

class Forwarder {
public:
    Forwarder(const ClientConfig& config, DiskQueue& queue, Counters& counters, std::string localHost,
              ForwarderTiming timing = {});

    // Sends until Stop, or, once Drain has been called, until everything is
    // delivered or the drain's deadline passes.
    void Run();
    void Drain(std::chrono::steady_clock::time_point deadline);
    void Stop();
    bool Connected() const { return connected_.load(); }

private:
    struct Link;

    bool Finished() const;
    // True once the retry time after a failure has come; false after a
    // stop or a drain woke the wait. New records do not end the wait, they
    // only shorten a long one to maxRetryWhileQueued after the failure.
    bool RetryDue(std::chrono::steady_clock::time_point failedAt, std::chrono::milliseconds wait,
                  const QueuePosition& cursor);
    void Failure(const std::string& stage, const std::string& cause);
    // Something was delivered: after failures, one line says so.
    void Recovered();
    void Limited(int priority, const std::string& key, std::string line);

    ClientConfig config_;
    DiskQueue& queue_;
    Counters& counters_;
    std::string localHost_;
    ForwarderTiming timing_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> draining_{false};
    std::atomic<std::int64_t> drainDeadline_{0};
    std::atomic<bool> connected_{false};
    // Stop and Drain wake a wait for the retry time.
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    std::uint64_t wakes_ = 0;
    LineLimiter lines_;
    // A failure since the last delivery: the next delivery is a recovery.
    bool failing_ = false;
};

}  // namespace orvanel::client
