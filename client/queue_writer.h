// The journalling side of the service: records read from the socket are
// handed over here and appended to the disk queue, and the queue synced, on a
// thread of its own, so that reading the socket, writing the queue and
// sending overlap and no one thread caps the rate of large records.
//
// While the disk refuses records (a full or read-only disk), they are held
// in memory and appended once it takes them again; the socket is read on
// meanwhile, so that local programs never block on the disk, and past a
// bound the oldest held records go, counted as dropped. While the disk takes
// them and the writer is behind by that bound, the reader waits instead (the
// socket's queue in the kernel holds the rest), so that nothing is dropped
// for speed alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "counters.h"
#include "disk_queue.h"

namespace orvanel::client {

// The bound of records held in memory, by HeldRecords::CostOf: at most this
// much waits for the writer, and at most this much is held while the disk
// refuses.
inline constexpr std::size_t kHeldBytesCap = 8u << 20;

// Records on their way to the queue, with what they cost in memory.
struct HeldRecords {
    std::vector<IncomingRecord> records;
    std::size_t cost = 0;  // of the records, CostOf each

    static std::size_t CostOf(const IncomingRecord& record);
    void Add(std::string_view bytes, std::int64_t micros);
    // The records of `other`, moved after these; `other` is left empty.
    void Take(HeldRecords* other);
    // The first n go: appended to the queue, or dropped.
    void TakeFront(std::size_t n);
    // Past the bound the oldest are dropped; how many.
    std::size_t Bound();
    bool Empty() const { return records.empty(); }
};

class QueueWriter {
public:
    // Called on the writer's thread at each `interval` (the queue's sync,
    // the status), with the number of records held.
    using Housekeeping = std::function<void(std::size_t held)>;

    QueueWriter(DiskQueue& queue, Counters& counters, std::chrono::milliseconds interval, Housekeeping housekeeping);
    ~QueueWriter();
    QueueWriter(const QueueWriter&) = delete;
    QueueWriter& operator=(const QueueWriter&) = delete;

    void Start();
    // Takes the records (leaving *records empty). Waits, at most `bound`,
    // while the writer is behind by the bound of memory and the disk takes
    // records.
    void Submit(HeldRecords* records, std::chrono::milliseconds bound = std::chrono::milliseconds(200));
    // Takes the last records, appends what was handed over, as far as the
    // disk takes it, and ends the thread; the number of records that the disk
    // still refused, which are gone.
    std::size_t Finish(HeldRecords* last = nullptr);

private:
    void Run();
    // Appends the held records when due; false when the disk refused.
    void AppendHeld(bool force);
    void NoteAppend(int error);

    DiskQueue& queue_;
    Counters& counters_;
    const std::chrono::milliseconds interval_;
    Housekeeping housekeeping_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable work_;  // records came, or the stop
    std::condition_variable room_;  // the writer took records
    HeldRecords incoming_;          // handed over, not yet taken; under mutex_
    std::size_t heldCost_ = 0;      // of the writer's own held records; under mutex_
    bool failing_ = false;          // the last append was refused; under mutex_
    bool stop_ = false;             // under mutex_

    // The writer's thread only.
    HeldRecords held_;
    bool appendFailed_ = false;
    std::chrono::steady_clock::time_point lastAppend_{};
};

}  // namespace orvanel::client
