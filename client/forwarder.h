// The sending side of the service: reads the disk queue from its checkpoint
// on, keeps one connection to the server (reopened with backoff when it is
// lost), and reports back what the server has acknowledged.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "client_config.h"
#include "counters.h"
#include "disk_queue.h"

namespace orvanel::client {

struct ForwarderTiming {
    std::chrono::milliseconds firstRetry{200};
    std::chrono::milliseconds maxRetry{30000};
    // Repeated failures write one line per this much time.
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
    bool Finished() const;
    void Wait(std::chrono::steady_clock::time_point until, const QueuePosition& cursor);
    void Failure(const std::string& stage, const std::string& cause);

    ClientConfig config_;
    DiskQueue& queue_;
    Counters& counters_;
    std::string localHost_;
    ForwarderTiming timing_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> draining_{false};
    std::atomic<std::int64_t> drainDeadline_{0};
    std::atomic<bool> connected_{false};
    // Failure lines since the last one written.
    std::chrono::steady_clock::time_point lastFailureLog_{};
    std::uint64_t failuresUnlogged_ = 0;
    bool failing_ = false;
};

}  // namespace orvanel::client
