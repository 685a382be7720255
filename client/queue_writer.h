// The journalling side of the service: records read from the socket are
// handed over here and appended to the disk queue, and the queue synced, on a
// thread of its own, so that reading the socket, writing the queue and
// sending overlap and no one thread caps the rate of large records.
//
// While the disk refuses records (a full or read-only disk), they are held
// in memory and appended once it takes them again; the socket is read on
// meanwhile, so that local programs never block on the disk, and past a
// bound the oldest held records go, counted as dropped. While the disk takes
// them and the writer is that far behind, the reader waits instead (the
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

// The bound of records held in memory while the disk refuses, by
// HeldRecords::CostOf.
inline constexpr std::size_t kHeldBytesCap = 8u << 20;
// What the reader hands over at once, at most, and what may wait for the
// writer while it appends what it took before.
inline constexpr std::size_t kHandOverBytes = 1u << 20;
inline constexpr std::size_t kWaitingBytesCap = 2u << 20;
// While less than a hand-over waits, the writer appends at most once in
// this: a record waits that much at most, and at a low rate each append (and
// each wake of the sender) serves many records instead of one.
inline constexpr std::chrono::microseconds kAppendPace{1000};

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
    // while more than kWaitingBytesCap would wait and the disk takes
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
    bool failing_ = false;          // the last append was refused; under mutex_
    bool stop_ = false;             // under mutex_

    // The writer's thread only.
    HeldRecords held_;
    bool appendFailed_ = false;
    std::chrono::steady_clock::time_point lastAppend_{};
};

}  // namespace orvanel::client
