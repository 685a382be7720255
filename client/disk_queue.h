// The disk queue of the client: every record read from the socket is appended
// here before it is sent, and the sender reads it back from here. Records are
// numbered in order; a checkpoint keeps the number of the first record not
// known to be delivered, so that a new run (after a stop, a crash or kill -9)
// resumes there. Segment files hold the records; a segment whose records are
// all delivered is removed, and past the size cap the oldest segments are
// dropped, their undelivered records counted. One process at a time holds a
// spool: the queue locks it for its life.
//
// Any number of producers (the socket's records and other sources) may
// append and sync from their own threads; their appends and syncs take turns,
// each whole. The sender reads and reports deliveries from its own thread
// meanwhile; every call is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint.h"
#include "common/unique_fd.h"
#include "segment_format.h"
#include "spool_scan.h"

namespace orvanel::client {
namespace common = yelt::common;
}

namespace orvanel::client {

inline constexpr std::uint64_t kDefaultQueueCapBytes = 64ull << 20;

struct QueueOptions {
    std::string dir;
    std::uint64_t capBytes = kDefaultQueueCapBytes;
};

// Where the queue's own lines go (damage found, files skipped, a checkpoint
// ignored); the service's log when empty.
using QueueLog = std::function<void(const std::string&)>;

// A record on its way in: its bytes as read and when it was read.
struct IncomingRecord {
    std::string bytes;
    std::int64_t receivedMicros = 0;  // since the epoch
};

// Where a record lies: its number, its segment (the number of the segment's
// first record) and its byte offset in the segment file.
struct QueuePosition {
    std::uint64_t seq = 0;
    std::uint64_t segment = 0;
    std::uint64_t offset = 0;
};

struct QueuedRecord {
    QueuePosition position;
    std::int64_t receivedMicros = 0;
    std::string bytes;
};

class DiskQueue {
public:
    // Makes the directory when missing, locks it, and takes in what an earlier
    // run left: the segments (a torn end is cut off, damaged records are
    // skipped and counted) and the checkpoint (ignored when it does not fit
    // the segments). nullptr after writing the cause to *error, which is also
    // what a spool that another process holds gets.
    static std::unique_ptr<DiskQueue> Open(const QueueOptions& options, std::string* error, QueueLog log = {});
    ~DiskQueue();
    DiskQueue(const DiskQueue&) = delete;
    DiskQueue& operator=(const DiskQueue&) = delete;

    // Appends the records in writes of at most 64 KiB; 0 or an errno value.
    // Past the cap the oldest segments go first. On a failure (a full or
    // read-only disk) the records before *appended are in the queue and the
    // rest are not: no part of them is left in a segment, so the same records
    // can be appended again once there is room. A full disk first gives back
    // the room of every delivered segment, the one appended to included.
    int Append(const std::vector<IncomingRecord>& records, std::size_t* appended = nullptr);
    // Makes what was appended durable, writes the checkpoint when it moved
    // and removes the segments that hold only delivered records; 0 or an
    // errno value.
    int Sync();

    // The first record not known to be delivered when the queue was opened.
    QueuePosition Start() const;
    // Reads records from *cursor on (at most maxRecords, and stops after
    // maxBytes), moving the cursor past them. A cursor into records that were
    // dropped moves on to the oldest one kept.
    void Read(QueuePosition* cursor, std::size_t maxRecords, std::size_t maxBytes, std::vector<QueuedRecord>* out);
    // Waits until a record lies at or past the cursor, Wake is called, or the
    // bound passes; true when there is one.
    bool WaitForData(const QueuePosition& cursor, std::chrono::milliseconds bound);
    void Wake();

    // Every record before seq is delivered.
    void Delivered(std::uint64_t seq);
    // Every record before seq has been sent at least once: kept with the
    // checkpoint, so that a later run counts what it sends again.
    void Sent(std::uint64_t seq);
    // The mark that the earlier run left.
    std::uint64_t SentBeforeOpen() const { return sentAtOpen_; }

    // The journal's cursor of the last entry taken in: given after the
    // Append that took the entry's record, and written with the checkpoint
    // by the next Sync, once that record is durable. The queue keeps the one
    // its checkpoint held until another is given (empty: none).
    void NoteJournalCursor(std::string cursor);
    std::string JournalCursor() const;

    // Records that will never be sent: dropped at the cap, or lost to
    // damage, before they were sent once.
    std::uint64_t Dropped() const;
    // Records dropped likewise after they were sent at least once and before
    // the server was known to have them: they may well have arrived.
    std::uint64_t DroppedSent() const;
    // Records in the queue not known to be delivered (lost ones not counted).
    std::uint64_t Undelivered() const;
    std::uint64_t Bytes() const;
    std::uint64_t Records() const;  // the number the next record gets

private:
    struct Segment {
        std::uint64_t first = 0;
        std::uint64_t count = 0;  // the numbers it takes, lost records included
        std::uint64_t bytes = 0;  // of whole records, its header included
        std::uint64_t dataStart = 0;
        segment::Format format = segment::Format::kVersioned;
        std::vector<SegmentHole> holes;  // damage skipped when the queue was opened
    };

    DiskQueue(const QueueOptions& options, QueueLog log);
    std::string SegmentPath(std::uint64_t first) const;
    void Log(const std::string& line) const;
    int Load(std::string* error);
    bool LockSpool(std::string* error);
    // The segments an earlier run left, read and checked; *floor becomes a
    // number that no record in them reaches.
    void ScanSegments(const std::vector<std::uint64_t>& firsts, std::uint64_t* floor);
    void AdoptCheckpoint(const CheckpointRead& checkpoint, std::uint64_t floor);
    void CountDamage();
    void RemoveDelivered();
    QueuePosition FindStart() const;

    int OpenActive();         // a new segment for the next record; under lock
    void DropOldest();        // under lock
    bool ReclaimDelivered();  // under lock; true when a segment went
    // Records in [from, to) that will never be sent: counted as dropped, or
    // as dropped after sending when below the sent mark. Under lock.
    void CountLoss(std::uint64_t from, std::uint64_t to);
    int WriteCheckpoint(const CheckpointMarks& marks);

    QueueOptions options_;
    QueueLog log_;
    std::uint64_t segmentLimit_;  // bytes past which a new segment is begun
    std::string checkpointPath_;
    common::UniqueFd lock_;

    // Held for the whole of each Append and Sync: they write, roll and close
    // the active segment outside mutex_, so that the sender's reads do not
    // wait for the disk.
    std::mutex producerMutex_;
    mutable std::mutex mutex_;
    std::condition_variable dataCv_;
    bool woken_ = false;
    // While active_ is open, the last is the segment appended to; a delivered
    // one may be closed and removed, and the next append begins a new one.
    std::deque<Segment> segments_;
    common::UniqueFd active_;
    bool activeNew_ = false;  // the directory entry is not synced yet
    std::uint64_t next_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t sentAtOpen_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedSent_ = 0;
    std::uint64_t checkpointDelivered_ = UINT64_MAX;
    std::uint64_t checkpointSent_ = UINT64_MAX;
    std::string journalCursor_;
    std::string checkpointCursor_;
    std::vector<common::UniqueFd> toSync_;  // rolled segments not synced yet
    QueuePosition start_;

    // What was appended last, as written, so that a sender that keeps up
    // reads it from memory instead of reading the segment back. Under mutex_.
    struct Piece {
        std::uint64_t segment = 0;
        std::uint64_t offset = 0;  // in the segment file
        std::shared_ptr<const std::string> bytes;
    };
    std::deque<Piece> recent_;
    std::uint64_t recentBytes_ = 0;
    // The records from the recent pieces, when the cursor lies in one; false
    // when it does not (the segment is read then).
    bool ReadRecent(QueuePosition* cursor, std::uint64_t limit, std::size_t maxRecords, std::size_t maxBytes,
                    std::vector<QueuedRecord>* out);

    // The reader's open segment, so that each batch costs one read.
    std::uint64_t readSegment_ = UINT64_MAX;
    common::UniqueFd readFd_;
    std::string readBuffer_;
};

}  // namespace orvanel::client
