#include "disk_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/write_all.h"
#include "service_log.h"

namespace orvanel::client {
namespace {

using segment::Format;
using segment::Verify;

// A record decoded at the cursor (from a segment or from what was just
// appended), taken out; the cursor moves past its `size` bytes.
void TakeRecord(const segment::Record& record, std::size_t size, QueuePosition* cursor,
                std::vector<QueuedRecord>* out) {
    out->push_back({*cursor, record.micros, std::string(record.bytes)});
    cursor->offset += size;
    ++cursor->seq;
}

constexpr size_t kKeptReadBuffer = 1u << 20;
// Appends are written in pieces of this much, so that a nearly full disk
// takes what fits.
constexpr size_t kPieceBytes = 64 * 1024;
// The recent pieces kept in memory for the sender: some milliseconds of
// records at full speed, which a sender that keeps up never falls behind.
constexpr std::uint64_t kRecentBytes = 4u << 20;

int SyncDirectory(const std::string& dir) {
    common::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.Valid()) {
        return errno;
    }
    return ::fsync(d.Get()) == 0 ? 0 : errno;
}

bool DiskIsFull(int e) { return e == ENOSPC || e == EDQUOT; }

}  // namespace

DiskQueue::DiskQueue(const QueueOptions& options, QueueLog log)
    : options_(options),
      log_(std::move(log)),
      // Eight segments to the cap: what is dropped at once is an eighth of it.
      segmentLimit_(std::clamp<std::uint64_t>(options.capBytes / 8, 4096, 8u << 20)),
      checkpointPath_(options.dir + "/checkpoint") {}

DiskQueue::~DiskQueue() = default;

std::string DiskQueue::SegmentPath(std::uint64_t first) const { return options_.dir + "/" + SegmentName(first); }

void DiskQueue::Log(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        LogLine(LOG_WARNING, line);
    }
}

std::unique_ptr<DiskQueue> DiskQueue::Open(const QueueOptions& options, std::string* error, QueueLog log) {
    std::unique_ptr<DiskQueue> q(new DiskQueue(options, std::move(log)));
    if (q->Load(error) != 0) {
        return nullptr;
    }
    return q;
}

int DiskQueue::OpenActive() {
    // Segments of an eighth of the room there is, when the disk holds less
    // than the cap, so that delivered ones give room back early.
    struct statvfs fs;
    if (::statvfs(options_.dir.c_str(), &fs) == 0) {
        const std::uint64_t room = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize + totalBytes_;
        segmentLimit_ = std::clamp<std::uint64_t>(std::min(room, options_.capBytes) / 8, 4096, 8u << 20);
    }
    const std::string path = SegmentPath(next_);
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A segment that cannot be made leaves the active one as it was, to be
    // written again when there is room.
    if (!fd.Valid()) {
        return errno;
    }
    if (int e = common::WriteAll(fd.Get(), segment::FileHeader())) {
        ::unlink(path.c_str());
        return e;
    }
    if (active_.Valid()) {
        toSync_.push_back(std::move(active_));
    }
    active_ = std::move(fd);
    activeNew_ = true;
    segments_.push_back({next_, 0, segment::kFileHeaderBytes, segment::kFileHeaderBytes, Format::kVersioned, {}});
    totalBytes_ += segment::kFileHeaderBytes;
    return 0;
}

void DiskQueue::CountLoss(std::uint64_t from, std::uint64_t to) {
    if (from >= to) {
        return;
    }
    const std::uint64_t sent = std::clamp(sent_, from, to);
    droppedSent_ += sent - from;
    dropped_ += to - sent;
}

void DiskQueue::DropOldest() {
    const Segment seg = segments_.front();
    segments_.pop_front();
    totalBytes_ -= seg.bytes;
    const std::uint64_t end = seg.first + seg.count;
    // Records lost to damage were counted when the queue was opened.
    std::uint64_t from = std::max(delivered_, seg.first);
    for (const SegmentHole& h : seg.holes) {
        if (h.seq > from) {
            CountLoss(from, h.seq);
        }
        from = std::max(from, h.seq + h.count);
    }
    CountLoss(from, end);
    delivered_ = std::max(delivered_, end);
    sent_ = std::max(sent_, delivered_);
    ::unlink(SegmentPath(seg.first).c_str());
}

bool DiskQueue::ReclaimDelivered() {
    bool any = false;
    while (!segments_.empty()) {
        const Segment& seg = segments_.front();
        if (seg.first + seg.count > delivered_ || seg.count == 0) {
            break;
        }
        // Removed before the checkpoint passes it: a crash now forgets
        // numbers, never a record that was not delivered.
        if (segments_.size() == 1) {
            // Every segment goes: none is left to sync, and closed, each
            // gives its room back now.
            active_.Reset();
            toSync_.clear();
        }
        totalBytes_ -= seg.bytes;
        ::unlink(SegmentPath(seg.first).c_str());
        segments_.pop_front();
        any = true;
    }
    return any;
}

int DiskQueue::Append(const std::vector<IncomingRecord>& records, std::size_t* appended) {
    std::lock_guard producer(producerMutex_);
    if (appended != nullptr) {
        *appended = 0;
    }
    const size_t recordHeader = segment::RecordHeaderBytes(Format::kVersioned);
    std::string piece;
    bool reclaimed = false;
    // A full disk gives back what is delivered once for each append.
    auto reclaim = [&](int e) {
        if (!DiskIsFull(e) || reclaimed) {
            return false;
        }
        reclaimed = true;
        std::lock_guard lock(mutex_);
        return ReclaimDelivered();
    };
    size_t i = 0;
    while (i < records.size()) {
        std::uint64_t base, activeBytes;
        {
            std::lock_guard lock(mutex_);
            if (next_ + (records.size() - i) > segment::kSeqLimit) {
                return EOVERFLOW;
            }
            base = next_;
            activeBytes = active_.Valid() ? segments_.back().bytes : segment::kFileHeaderBytes;
        }
        // As many records as fit a piece and the active segment (at least
        // one). The piece is made exactly as large as they are: it is kept
        // for the sender's reads, counted by its size.
        size_t j = i;
        size_t pieceBytes = 0;
        while (j < records.size()) {
            const size_t size = recordHeader + records[j].bytes.size();
            if (j > i && (pieceBytes + size > kPieceBytes || activeBytes + pieceBytes + size > segmentLimit_)) {
                break;
            }
            pieceBytes += size;
            ++j;
        }
        piece.clear();
        piece.reserve(pieceBytes);
        for (size_t k = i; k < j; ++k) {
            segment::EncodeRecord(base + (k - i), records[k].receivedMicros, records[k].bytes, &piece);
        }
        int e = 0;
        {
            std::lock_guard lock(mutex_);
            if (active_.Valid() && segments_.back().count > 0 &&
                segments_.back().bytes + piece.size() > segmentLimit_) {
                e = OpenActive();
            } else if (!active_.Valid()) {
                e = OpenActive();
            }
            while (e == 0 && totalBytes_ + piece.size() > options_.capBytes && segments_.size() > 1) {
                DropOldest();
            }
            if (e == 0 && totalBytes_ + piece.size() > options_.capBytes && segments_.back().count > 0) {
                e = OpenActive();
                if (e == 0) {
                    DropOldest();
                }
            }
        }
        if (e == 0) {
            e = common::WriteAll(active_.Get(), piece);
            if (e != 0) {
                // A write cut short by a full disk leaves a part of a record,
                // which the next append would follow and the sender would
                // read as the start of the next one.
                std::lock_guard lock(mutex_);
                (void)::ftruncate(active_.Get(), static_cast<off_t>(segments_.back().bytes));
            }
        }
        if (e != 0) {
            if (reclaim(e)) {
                continue;
            }
            return e;
        }
        {
            std::lock_guard lock(mutex_);
            Segment& seg = segments_.back();
            seg.count += j - i;
            const std::uint64_t offset = seg.bytes;
            seg.bytes += piece.size();
            totalBytes_ += piece.size();
            next_ += j - i;
            recentBytes_ += piece.size();
            recent_.push_back({seg.first, offset, std::make_shared<const std::string>(std::move(piece))});
            while (recentBytes_ > kRecentBytes) {
                recentBytes_ -= recent_.front().bytes->size();
                recent_.pop_front();
            }
        }
        piece = std::string();
        i = j;
        if (appended != nullptr) {
            *appended = i;
        }
        dataCv_.notify_all();
    }
    return 0;
}

void DiskQueue::NoteJournalCursor(std::string cursor) {
    std::lock_guard lock(mutex_);
    journalCursor_ = std::move(cursor);
}

std::string DiskQueue::JournalCursor() const {
    std::lock_guard lock(mutex_);
    return journalCursor_;
}

int DiskQueue::WriteCheckpoint(const CheckpointMarks& marks) {
    common::ReplaceResult result =
        common::ReplaceFile(checkpointPath_, FormatCheckpoint(marks),
                            common::ReplaceMode{0600, std::nullopt, common::KeepExisting::kNothing});
    return result.Ok() ? 0 : result.error;
}

int DiskQueue::Sync() {
    std::lock_guard producer(producerMutex_);
    std::vector<common::UniqueFd> rolled;
    bool newSegment;
    int activeFd;
    // Taken with what is to be synced: the records of the entries before the
    // cursor were appended before it was given, so the syncs below make
    // them durable before the checkpoint names it.
    std::string cursor;
    {
        std::lock_guard lock(mutex_);
        cursor = journalCursor_;
        rolled.swap(toSync_);
        newSegment = activeNew_;
        activeNew_ = false;
        activeFd = active_.Get();
    }
    int result = 0;
    for (common::UniqueFd& fd : rolled) {
        if (::fdatasync(fd.Get()) != 0 && result == 0) {
            result = errno;
        }
    }
    // Closed now, so that a removed one gives its room back at once.
    rolled.clear();
    // No append closes or replaces the active segment meanwhile.
    if (activeFd >= 0 && ::fdatasync(activeFd) != 0 && result == 0) {
        result = errno;
    }
    if (newSegment) {
        if (int e = SyncDirectory(options_.dir); e != 0 && result == 0) {
            result = e;
        }
    }
    std::uint64_t delivered, sent;
    std::vector<std::uint64_t> done;
    {
        std::lock_guard lock(mutex_);
        delivered = delivered_;
        sent = std::max(sent_, delivered_);
        while (!segments_.empty()) {
            const Segment& seg = segments_.front();
            if (seg.first + seg.count > delivered_) {
                break;
            }
            if (segments_.size() == 1 && active_.Valid()) {
                // The segment appended to goes too once it is delivered and
                // half full, so that delivered records do not hold the disk;
                // the next append begins a new one.
                if (seg.count == 0 || seg.bytes < segmentLimit_ / 2) {
                    break;
                }
                active_.Reset();
            }
            totalBytes_ -= seg.bytes;
            done.push_back(seg.first);
            segments_.pop_front();
        }
    }
    auto removeDone = [&] {
        for (std::uint64_t first : done) {
            ::unlink(SegmentPath(first).c_str());
        }
        done.clear();
    };
    if (delivered != checkpointDelivered_ || sent != checkpointSent_ || cursor != checkpointCursor_) {
        const CheckpointMarks marks{delivered, sent, cursor};
        int e = WriteCheckpoint(marks);
        if (DiskIsFull(e) && !done.empty()) {
            // A full disk that refuses the checkpoint gets the room of the
            // delivered segments first: a crash before the checkpoint is
            // written forgets numbers, never a record not delivered.
            removeDone();
            e = WriteCheckpoint(marks);
        }
        if (e != 0) {
            if (result == 0) {
                result = e;
            }
        } else {
            checkpointDelivered_ = delivered;
            checkpointSent_ = sent;
            checkpointCursor_ = cursor;
        }
    }
    // A segment goes once the checkpoint past it is durable.
    removeDone();
    return result;
}

QueuePosition DiskQueue::Start() const {
    std::lock_guard lock(mutex_);
    return start_;
}

void DiskQueue::Read(QueuePosition* cursor, std::size_t maxRecords, std::size_t maxBytes,
                     std::vector<QueuedRecord>* out) {
    std::uint64_t available = 0;
    Format format;
    {
        std::lock_guard lock(mutex_);
        // Records dropped under the cursor: on to the oldest one kept.
        if (segments_.empty()) {
            return;
        }
        if (cursor->seq < segments_.front().first || cursor->segment < segments_.front().first) {
            *cursor = {segments_.front().first, segments_.front().first, 0};
        }
        auto it = std::find_if(segments_.begin(), segments_.end(),
                               [&](const Segment& s) { return s.first == cursor->segment; });
        if (it == segments_.end()) {
            // A segment that a new run does not know; the next one kept.
            it = std::find_if(segments_.begin(), segments_.end(),
                              [&](const Segment& s) { return s.first > cursor->seq; });
            if (it == segments_.end()) {
                return;
            }
            *cursor = {it->first, it->first, 0};
        }
        // Damage skipped when the queue was opened is skipped again; past a
        // segment's last record, on to the next.
        std::uint64_t limit;
        for (;;) {
            cursor->offset = std::max(cursor->offset, it->dataStart);
            limit = it->bytes;
            for (const SegmentHole& h : it->holes) {
                if ((cursor->offset >= h.offset && cursor->offset < h.end) ||
                    (cursor->offset == h.offset && cursor->seq < h.seq + h.count)) {
                    cursor->offset = h.end;
                    cursor->seq = h.seq + h.count;
                } else if (h.offset > cursor->offset) {
                    limit = h.offset;
                    break;
                }
            }
            if (cursor->seq < it->first + it->count) {
                break;
            }
            if (++it == segments_.end()) {
                return;
            }
            *cursor = {it->first, it->first, it->dataStart};
        }
        format = it->format;
        available = limit > cursor->offset ? limit - cursor->offset : 0;
    }
    if (available == 0) {
        return;
    }
    if (format == Format::kVersioned && ReadRecent(cursor, cursor->offset + available, maxRecords, maxBytes, out)) {
        return;
    }
    if (readSegment_ != cursor->segment || !readFd_.Valid()) {
        readFd_.Reset(::open(SegmentPath(cursor->segment).c_str(), O_RDONLY | O_CLOEXEC));
        readSegment_ = cursor->segment;
        if (!readFd_.Valid()) {
            return;
        }
    }
    // The buffer is kept from batch to batch and only grows, so that it is
    // not cleared for every batch.
    std::string& buffer = readBuffer_;
    auto readAt = [&](size_t want) -> ssize_t {
        if (buffer.size() < want) {
            buffer.resize(want);
        }
        ssize_t got;
        do {
            got = ::pread(readFd_.Get(), buffer.data(), want, static_cast<off_t>(cursor->offset));
        } while (got < 0 && errno == EINTR);
        return got;
    };
    const ssize_t n =
        readAt(static_cast<size_t>(std::min<std::uint64_t>(available, std::max<size_t>(maxBytes, 64 * 1024))));
    if (n <= 0) {
        return;
    }
    std::string_view data(buffer.data(), static_cast<size_t>(n));
    size_t pos = 0, taken = 0, bytesOut = 0;
    segment::Record record;
    while (taken < maxRecords && bytesOut < maxBytes && pos < available) {
        // Every record below the segment's end was checked when the queue
        // was opened (a torn tail is cut off there, damage skipped) or
        // written whole by this run.
        size_t size = segment::DecodeRecord(format, data, pos, Verify::kTrusted, &record);
        if (size == 0) {
            // One record larger than what was read: read it whole.
            const size_t whole = segment::PeekRecordSize(format, data, pos);
            if (taken == 0 && whole != 0 && whole <= available && whole > data.size() &&
                readAt(whole) == static_cast<ssize_t>(whole)) {
                data = std::string_view(buffer.data(), whole);
                continue;
            }
            break;
        }
        TakeRecord(record, size, cursor, out);
        pos += size;
        bytesOut += size;
        ++taken;
    }
    // A buffer grown for one large record is not kept.
    if (buffer.size() > kKeptReadBuffer) {
        std::string().swap(buffer);
    }
}

bool DiskQueue::ReadRecent(QueuePosition* cursor, std::uint64_t limit, std::size_t maxRecords, std::size_t maxBytes,
                           std::vector<QueuedRecord>* out) {
    std::vector<std::shared_ptr<const std::string>> pieces;
    std::uint64_t from = 0;  // the offset of the first piece
    {
        std::lock_guard lock(mutex_);
        // What the sender has read goes: it reads on from here, and what it
        // sends again after a broken connection it reads from the segment.
        while (!recent_.empty() && (recent_.front().segment < cursor->segment ||
                                    (recent_.front().segment == cursor->segment &&
                                     recent_.front().offset + recent_.front().bytes->size() <= cursor->offset))) {
            recentBytes_ -= recent_.front().bytes->size();
            recent_.pop_front();
        }
        auto it = std::find_if(recent_.begin(), recent_.end(), [&](const Piece& p) {
            return p.segment == cursor->segment && p.offset <= cursor->offset &&
                   cursor->offset < p.offset + p.bytes->size();
        });
        if (it == recent_.end()) {
            return false;
        }
        from = it->offset;
        std::uint64_t end = it->offset;
        for (; it != recent_.end() && it->segment == cursor->segment && it->offset == end &&
               (end <= cursor->offset || end - cursor->offset < maxBytes);
             ++it) {
            pieces.push_back(it->bytes);
            end += it->bytes->size();
        }
    }
    std::size_t taken = 0, bytesOut = 0;
    std::uint64_t pieceOffset = from;
    segment::Record record;
    for (const auto& piece : pieces) {
        const std::string_view data(*piece);
        std::size_t pos = static_cast<std::size_t>(cursor->offset - pieceOffset);
        // Whole records only: the pieces were written so, and each was
        // checked as it was encoded.
        while (pos < data.size() && taken < maxRecords && bytesOut < maxBytes && cursor->offset < limit) {
            const std::size_t size = segment::DecodeRecord(Format::kVersioned, data, pos, Verify::kTrusted, &record);
            if (size == 0) {
                return true;
            }
            TakeRecord(record, size, cursor, out);
            pos += size;
            bytesOut += size;
            ++taken;
        }
        if (taken >= maxRecords || bytesOut >= maxBytes || cursor->offset >= limit) {
            break;
        }
        pieceOffset += data.size();
    }
    return true;
}

bool DiskQueue::WaitForData(const QueuePosition& cursor, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    dataCv_.wait_for(lock, bound, [&] { return woken_ || next_ > cursor.seq; });
    woken_ = false;
    return next_ > cursor.seq;
}

void DiskQueue::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    dataCv_.notify_all();
}

void DiskQueue::Delivered(std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    delivered_ = std::max(delivered_, std::min(seq, next_));
}

void DiskQueue::Sent(std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    sent_ = std::max(sent_, seq);
}

std::uint64_t DiskQueue::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::uint64_t DiskQueue::DroppedSent() const {
    std::lock_guard lock(mutex_);
    return droppedSent_;
}

std::uint64_t DiskQueue::Undelivered() const {
    std::lock_guard lock(mutex_);
    std::uint64_t n = 0;
    for (const Segment& seg : segments_) {
        const std::uint64_t from = std::max(delivered_, seg.first);
        if (seg.first + seg.count <= from) {
            continue;
        }
        n += seg.first + seg.count - from;
        for (const SegmentHole& h : seg.holes) {
            const std::uint64_t lostFrom = std::max(from, h.seq);
            if (h.seq + h.count > lostFrom) {
                n -= h.seq + h.count - lostFrom;
            }
        }
    }
    return n;
}

std::uint64_t DiskQueue::Bytes() const {
    std::lock_guard lock(mutex_);
    return totalBytes_;
}

std::uint64_t DiskQueue::Records() const {
    std::lock_guard lock(mutex_);
    return next_;
}

}  // namespace orvanel::client
