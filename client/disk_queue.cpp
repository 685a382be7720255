#include "disk_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "common/atomic_file.h"
#include "common/log_escape.h"
#include "common/read_all.h"
#include "common/write_all.h"
#include "service_log.h"

namespace orvanel::client {
namespace {

using segment::Format;
using segment::Verify;

constexpr size_t kKeptReadBuffer = 1u << 20;
// Appends are written in pieces of this much, so that a nearly full disk
// takes what fits.
constexpr size_t kPieceBytes = 64 * 1024;
// A segment file larger than this is none that the queue wrote (a segment is
// at most 8 MiB and one record of at most 16 MiB).
constexpr size_t kSegmentReadLimit = 64u << 20;

int SyncDirectory(const std::string& dir) {
    common::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.Valid())
        return errno;
    return ::fsync(d.Get()) == 0 ? 0 : errno;
}

bool DiskIsFull(int e) { return e == ENOSPC || e == EDQUOT; }

std::string Range(std::uint64_t from, std::uint64_t to) {
    return to - from == 1 ? "record " + std::to_string(from)
                          : "records " + std::to_string(from) + " to " + std::to_string(to - 1);
}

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
    if (q->Load(error) != 0)
        return nullptr;
    return q;
}

bool DiskQueue::LockSpool(std::string* error) {
    const std::string path = options_.dir + "/lock";
    lock_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    // A read-only spool can still be read and sent from; its lock file is
    // there from an earlier run, or it has none to take.
    if (!lock_.Valid() && (errno == EROFS || errno == EACCES))
        lock_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!lock_.Valid()) {
        if (errno == EROFS || errno == EACCES || errno == ENOENT)
            return true;
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? "the disk queue " + options_.dir + " is in use by another process (it holds " +
                                            path + ")"
                                      : "cannot lock " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int DiskQueue::Load(std::string* error) {
    if (::mkdir(options_.dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + options_.dir + ": " + std::strerror(errno);
        return -1;
    }
    if (!LockSpool(error))
        return -1;
    const CheckpointRead checkpoint = ReadCheckpoint(checkpointPath_);
    SpoolListing listing;
    if (!ListSpool(options_.dir, &listing, error))
        return -1;
    for (const std::string& name : listing.strays) {
        Log("the disk queue skips " + common::EscapeForLog(options_.dir + "/" + name) +
            ": not a segment file (20 digits and .seg, a regular file)");
    }
    std::uint64_t floor = 0;
    ScanSegments(listing.segments, &floor);
    AdoptCheckpoint(checkpoint, floor);
    CountDamage();
    RemoveDelivered();
    for (const Segment& seg : segments_)
        totalBytes_ += seg.bytes;
    start_ = FindStart();
    return 0;
}

void DiskQueue::ScanSegments(const std::vector<std::uint64_t>& firsts, std::uint64_t* floor) {
    for (std::uint64_t first : firsts) {
        const std::string path = SegmentPath(first);
        const std::string shown = common::EscapeForLog(path);
        // The torn end is cut off where the disk allows; a read-only one is
        // read all the same.
        common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd.Valid() && (errno == EROFS || errno == EACCES))
            fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st;
        std::string data;
        int e = 0;
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
            e = errno;
        } else if (!S_ISREG(st.st_mode)) {
            e = EINVAL;
        } else {
            e = common::ReadAll(fd.Get(), kSegmentReadLimit, data);
        }
        if (e != 0) {
            // Its records are left where they are, and no new segment takes
            // its name.
            Log("the disk queue skips " + shown + ": cannot read it: " + std::strerror(e));
            *floor = std::max(*floor, first + 1);
            continue;
        }
        SegmentScan scan = ScanSegment(first, data);
        if (scan.status == SegmentScan::Status::kUnknownVersion) {
            Log("the disk queue skips " + shown + ": its format version " + std::to_string(scan.version) +
                " is not one this version reads; the file is left as it is");
            *floor = std::max(*floor, first + 1);
            continue;
        }
        if (scan.bytes < data.size()) {
            // What follows the last whole record was being written when the
            // earlier run ended, or is damage at the end.
            const std::string cut = std::to_string(data.size() - scan.bytes) + " bytes";
            if (::ftruncate(fd.Get(), static_cast<off_t>(scan.bytes)) != 0) {
                Log("the disk queue reads " + shown + " up to a torn end of " + cut +
                    ", which it cannot cut off: " + std::strerror(errno));
            } else {
                Log("the disk queue cut a torn end of " + cut + " off " + shown);
            }
        }
        *floor = std::max(*floor, first + scan.count);
        if (scan.status == SegmentScan::Status::kEmpty) {
            *floor = std::max(*floor, first);
            ::unlink(path.c_str());
            continue;
        }
        segments_.push_back({first, scan.count, scan.bytes, scan.dataStart, scan.format, std::move(scan.holes)});
    }
    // Records of the earlier format carry no numbers: a damaged stretch
    // counts as one record, unless the next segment tells how many there were.
    for (size_t i = 0; i + 1 < segments_.size(); ++i) {
        Segment& seg = segments_[i];
        const std::uint64_t next = segments_[i + 1].first;
        if (seg.format != Format::kHeadless || seg.holes.empty() || seg.first + seg.count == next)
            continue;
        SegmentHole& last = seg.holes.back();
        const std::uint64_t without = seg.count - last.count;
        if (seg.first + without <= next) {
            last.count = next - seg.first - without;
            seg.count = next - seg.first;
        }
    }
    // Segments that overlap were not written by one queue: only the first of
    // them is read.
    for (size_t i = 1; i < segments_.size();) {
        const Segment& prev = segments_[i - 1];
        if (segments_[i].first < prev.first + prev.count) {
            Log("the disk queue skips " + common::EscapeForLog(SegmentPath(segments_[i].first)) + ": its records overlap those of " +
                common::EscapeForLog(SegmentPath(prev.first)));
            segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void DiskQueue::AdoptCheckpoint(const CheckpointRead& checkpoint, std::uint64_t floor) {
    const bool any = !segments_.empty();
    const std::uint64_t end = any ? segments_.back().first + segments_.back().count : 0;
    std::string problem = checkpoint.problem;
    if (checkpoint.marks) {
        const CheckpointMarks& m = *checkpoint.marks;
        if (any && m.delivered > end) {
            problem = "delivered mark " + std::to_string(m.delivered) + " is past the last record queued (" +
                      std::to_string(end - 1) + ")";
        } else {
            delivered_ = m.delivered;
            sent_ = std::max(m.sent, m.delivered);
            if (any)
                sent_ = std::min(sent_, end);
        }
    }
    if (!problem.empty()) {
        Log("the disk queue ignores its checkpoint " + common::EscapeForLog(checkpointPath_) + ": " + problem +
            "; every record queued is sent again");
        delivered_ = any ? segments_.front().first : floor;
        sent_ = delivered_;
    }
    if (any) {
        // Segments before the first one left were delivered, or dropped and
        // counted, by the earlier run.
        delivered_ = std::max(delivered_, segments_.front().first);
        sent_ = std::max(sent_, delivered_);
        next_ = std::max(end, floor);
    } else {
        // Numbers go on past every one used, so that the sent mark stays true.
        next_ = std::max({floor, delivered_, sent_});
        delivered_ = sent_ = next_;
    }
    sentAtOpen_ = sent_;
}

void DiskQueue::CountDamage() {
    for (size_t i = 0; i < segments_.size(); ++i) {
        const Segment& seg = segments_[i];
        std::uint64_t lost = 0, bytes = 0;
        for (const SegmentHole& h : seg.holes) {
            const std::uint64_t from = std::max(h.seq, delivered_);
            if (h.seq + h.count > from) {
                CountLoss(from, h.seq + h.count);
                lost += h.seq + h.count - from;
            }
            bytes += h.end - h.offset;
        }
        if (!seg.holes.empty()) {
            Log("the disk queue skipped " + std::to_string(bytes) + " damaged bytes in " +
                common::EscapeForLog(SegmentPath(seg.first)) + ": " + std::to_string(lost) +
                (lost == 1 ? " record" : " records") + " lost, counted as dropped");
        }
        if (i + 1 < segments_.size()) {
            const std::uint64_t from = std::max(seg.first + seg.count, delivered_);
            const std::uint64_t to = segments_[i + 1].first;
            if (to > from) {
                CountLoss(from, to);
                Log("the disk queue holds no " + Range(from, to) +
                    " (its segment is damaged or missing): counted as dropped");
            }
        }
    }
}

void DiskQueue::RemoveDelivered() {
    while (!segments_.empty() && segments_.front().first + segments_.front().count <= delivered_) {
        ::unlink(SegmentPath(segments_.front().first).c_str());
        segments_.pop_front();
    }
}

QueuePosition DiskQueue::FindStart() const {
    // The first record not known to be delivered.
    for (const Segment& seg : segments_) {
        if (delivered_ >= seg.first + seg.count)
            continue;
        QueuePosition start{seg.first, seg.first, seg.dataStart};
        if (delivered_ <= seg.first)
            return start;
        common::UniqueFd fd(::open(SegmentPath(seg.first).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        std::string data;
        if (!fd.Valid() || common::ReadAll(fd.Get(), kSegmentReadLimit, data) != 0)
            return start;
        data.resize(std::min<size_t>(data.size(), seg.bytes));
        while (start.seq < delivered_) {
            auto hole = std::find_if(seg.holes.begin(), seg.holes.end(),
                                     [&](const SegmentHole& h) { return h.offset == start.offset; });
            if (hole != seg.holes.end() && start.seq < hole->seq + hole->count) {
                start.offset = hole->end;
                start.seq = hole->seq + hole->count;
                continue;
            }
            segment::Record r;
            const size_t n = segment::DecodeRecord(seg.format, data, start.offset, Verify::kTrusted, &r);
            if (n == 0)
                break;
            start.offset += n;
            ++start.seq;
        }
        return start;
    }
    return {next_, next_, 0};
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
    if (!fd.Valid())
        return errno;
    if (int e = common::WriteAll(fd.Get(), segment::FileHeader())) {
        ::unlink(path.c_str());
        return e;
    }
    if (active_.Valid())
        toSync_.push_back(std::move(active_));
    active_ = std::move(fd);
    activeNew_ = true;
    segments_.push_back({next_, 0, segment::kFileHeaderBytes, segment::kFileHeaderBytes, Format::kVersioned, {}});
    totalBytes_ += segment::kFileHeaderBytes;
    return 0;
}

void DiskQueue::CountLoss(std::uint64_t from, std::uint64_t to) {
    if (from >= to)
        return;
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
        if (h.seq > from)
            CountLoss(from, h.seq);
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
        if (seg.first + seg.count > delivered_ || seg.count == 0)
            break;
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
    if (appended != nullptr)
        *appended = 0;
    const size_t recordHeader = segment::RecordHeaderBytes(Format::kVersioned);
    std::string piece;
    bool reclaimed = false;
    // A full disk gives back what is delivered once for each append.
    auto reclaim = [&](int e) {
        if (!DiskIsFull(e) || reclaimed)
            return false;
        reclaimed = true;
        std::lock_guard lock(mutex_);
        return ReclaimDelivered();
    };
    size_t i = 0;
    while (i < records.size()) {
        std::uint64_t base, activeBytes;
        {
            std::lock_guard lock(mutex_);
            if (next_ + (records.size() - i) > segment::kSeqLimit)
                return EOVERFLOW;
            base = next_;
            activeBytes = active_.Valid() ? segments_.back().bytes : segment::kFileHeaderBytes;
        }
        // As many records as fit a piece and the active segment (at least one).
        piece.clear();
        size_t j = i;
        while (j < records.size()) {
            const size_t size = recordHeader + records[j].bytes.size();
            if (j > i && (piece.size() + size > kPieceBytes || activeBytes + piece.size() + size > segmentLimit_))
                break;
            segment::EncodeRecord(base + (j - i), records[j].receivedMicros, records[j].bytes, &piece);
            ++j;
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
                if (e == 0)
                    DropOldest();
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
            if (reclaim(e))
                continue;
            return e;
        }
        {
            std::lock_guard lock(mutex_);
            Segment& seg = segments_.back();
            seg.count += j - i;
            seg.bytes += piece.size();
            totalBytes_ += piece.size();
            next_ += j - i;
        }
        i = j;
        if (appended != nullptr)
            *appended = i;
        dataCv_.notify_all();
    }
    return 0;
}

int DiskQueue::WriteCheckpoint(std::uint64_t delivered, std::uint64_t sent) {
    common::ReplaceResult r = common::ReplaceFile(checkpointPath_, FormatCheckpoint({delivered, sent}),
                                                  common::ReplaceMode{0600, std::nullopt, common::KeepExisting::kNothing});
    return r.Ok() ? 0 : r.error;
}

int DiskQueue::Sync() {
    std::vector<common::UniqueFd> rolled;
    bool newSegment;
    int activeFd;
    {
        std::lock_guard lock(mutex_);
        rolled.swap(toSync_);
        newSegment = activeNew_;
        activeNew_ = false;
        activeFd = active_.Get();
    }
    int result = 0;
    for (common::UniqueFd& fd : rolled) {
        if (::fdatasync(fd.Get()) != 0 && result == 0)
            result = errno;
    }
    // Closed now, so that a removed one gives its room back at once.
    rolled.clear();
    // Only this thread appends, closes or replaces the active segment.
    if (activeFd >= 0 && ::fdatasync(activeFd) != 0 && result == 0)
        result = errno;
    if (newSegment) {
        if (int e = SyncDirectory(options_.dir); e != 0 && result == 0)
            result = e;
    }
    std::uint64_t delivered, sent;
    std::vector<std::uint64_t> done;
    {
        std::lock_guard lock(mutex_);
        delivered = delivered_;
        sent = std::max(sent_, delivered_);
        while (!segments_.empty()) {
            const Segment& seg = segments_.front();
            if (seg.first + seg.count > delivered_)
                break;
            if (segments_.size() == 1 && active_.Valid()) {
                // The segment appended to goes too once it is delivered and
                // half full, so that delivered records do not hold the disk;
                // the next append begins a new one.
                if (seg.count == 0 || seg.bytes < segmentLimit_ / 2)
                    break;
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
    if (delivered != checkpointDelivered_ || sent != checkpointSent_) {
        int e = WriteCheckpoint(delivered, sent);
        if (DiskIsFull(e) && !done.empty()) {
            // A full disk that refuses the checkpoint gets the room of the
            // delivered segments first: a crash before the checkpoint is
            // written forgets numbers, never a record not delivered.
            removeDone();
            e = WriteCheckpoint(delivered, sent);
        }
        if (e != 0) {
            if (result == 0)
                result = e;
        } else {
            checkpointDelivered_ = delivered;
            checkpointSent_ = sent;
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
        if (segments_.empty())
            return;
        if (cursor->seq < segments_.front().first || cursor->segment < segments_.front().first) {
            *cursor = {segments_.front().first, segments_.front().first, 0};
        }
        auto it = std::find_if(segments_.begin(), segments_.end(),
                               [&](const Segment& s) { return s.first == cursor->segment; });
        if (it == segments_.end()) {
            // A segment that a new run does not know; the next one kept.
            it = std::find_if(segments_.begin(), segments_.end(),
                              [&](const Segment& s) { return s.first > cursor->seq; });
            if (it == segments_.end())
                return;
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
            if (cursor->seq < it->first + it->count)
                break;
            if (++it == segments_.end())
                return;
            *cursor = {it->first, it->first, it->dataStart};
        }
        format = it->format;
        available = limit > cursor->offset ? limit - cursor->offset : 0;
    }
    if (available == 0)
        return;
    if (readSegment_ != cursor->segment || !readFd_.Valid()) {
        readFd_.Reset(::open(SegmentPath(cursor->segment).c_str(), O_RDONLY | O_CLOEXEC));
        readSegment_ = cursor->segment;
        if (!readFd_.Valid())
            return;
    }
    // The buffer is kept from batch to batch and only grows, so that it is
    // not cleared for every batch.
    std::string& buffer = readBuffer_;
    auto readAt = [&](size_t want) -> ssize_t {
        if (buffer.size() < want)
            buffer.resize(want);
        ssize_t got;
        do {
            got = ::pread(readFd_.Get(), buffer.data(), want, static_cast<off_t>(cursor->offset));
        } while (got < 0 && errno == EINTR);
        return got;
    };
    const ssize_t n =
        readAt(static_cast<size_t>(std::min<std::uint64_t>(available, std::max<size_t>(maxBytes, 64 * 1024))));
    if (n <= 0)
        return;
    std::string_view data(buffer.data(), static_cast<size_t>(n));
    size_t pos = 0, taken = 0, bytesOut = 0;
    segment::Record r;
    while (taken < maxRecords && bytesOut < maxBytes && pos < available) {
        // Every record below the segment's end was checked when the queue
        // was opened (a torn tail is cut off there, damage skipped) or
        // written whole by this run.
        size_t size = segment::DecodeRecord(format, data, pos, Verify::kTrusted, &r);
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
        out->push_back({*cursor, r.micros, std::string(r.bytes)});
        cursor->offset += size;
        ++cursor->seq;
        pos += size;
        bytesOut += size;
        ++taken;
    }
    // A buffer grown for one large record is not kept.
    if (buffer.size() > kKeptReadBuffer)
        std::string().swap(buffer);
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
        if (seg.first + seg.count <= from)
            continue;
        n += seg.first + seg.count - from;
        for (const SegmentHole& h : seg.holes) {
            const std::uint64_t lostFrom = std::max(from, h.seq);
            if (h.seq + h.count > lostFrom)
                n -= h.seq + h.count - lostFrom;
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
