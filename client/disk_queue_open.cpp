// Opening the disk queue: the lock on the spool, and what an earlier run
// left there, taken in step by step: the checkpoint, the segments (damage
// skipped and counted), whether the checkpoint fits them, and where the
// sender starts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log_escape.h"
#include "common/read_all.h"
#include "disk_queue.h"

namespace orvanel::client {
namespace {

using segment::Format;
using segment::Verify;

// A segment file larger than this is none that the queue wrote (a segment is
// at most 8 MiB and one record of at most 16 MiB).
constexpr size_t kSegmentReadLimit = 64u << 20;
constexpr size_t kStraysNamed = 5;

std::string Range(std::uint64_t from, std::uint64_t to) {
    return to - from == 1 ? "record " + std::to_string(from)
                          : "records " + std::to_string(from) + " to " + std::to_string(to - 1);
}

}  // namespace

bool DiskQueue::LockSpool(std::string* error) {
    // The directory itself is locked, so that a read-only spool (which can
    // still be sent from) is held as any other.
    lock_.Reset(::open(options_.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock_.Valid()) {
        *error = "cannot open " + options_.dir + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? "the disk queue " + options_.dir + " is in use by another process"
                                      : "cannot lock " + options_.dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int DiskQueue::Load(std::string* error) {
    if (::mkdir(options_.dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + options_.dir + ": " + std::strerror(errno);
        return -1;
    }
    if (!LockSpool(error)) {
        return -1;
    }
    const CheckpointRead checkpoint = ReadCheckpoint(checkpointPath_);
    SpoolListing listing;
    if (!ListSpool(options_.dir, &listing, error)) {
        return -1;
    }
    if (!listing.strays.empty()) {
        // One line, however many there are.
        std::string names;
        for (size_t i = 0; i < listing.strays.size() && i < kStraysNamed; ++i) {
            names += (i ? ", " : "") + common::EscapeForLog(options_.dir + "/" + listing.strays[i]);
        }
        if (listing.strays.size() > kStraysNamed) {
            names += " and " + std::to_string(listing.strays.size() - kStraysNamed) + " more";
        }
        Log("the disk queue skips " + names + ": not a segment file (20 digits and .seg, a regular file)");
    }
    std::uint64_t floor = 0;
    ScanSegments(listing.segments, &floor);
    AdoptCheckpoint(checkpoint, floor);
    CountDamage();
    RemoveDelivered();
    for (const Segment& seg : segments_) {
        totalBytes_ += seg.bytes;
    }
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
        if (!fd.Valid() && (errno == EROFS || errno == EACCES)) {
            fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        }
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
        if (seg.format != Format::kHeadless || seg.holes.empty() || seg.first + seg.count == next) {
            continue;
        }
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
            Log("the disk queue skips " + common::EscapeForLog(SegmentPath(segments_[i].first)) +
                ": its records overlap those of " + common::EscapeForLog(SegmentPath(prev.first)));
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
        // The cursor tells where the journal was read to, whatever became
        // of the segments.
        journalCursor_ = m.journalCursor;
        if (any && m.delivered > end) {
            problem = "delivered mark " + std::to_string(m.delivered) + " is past the last record queued (" +
                      std::to_string(end - 1) + ")";
        } else {
            delivered_ = m.delivered;
            sent_ = std::max(m.sent, m.delivered);
            if (any) {
                sent_ = std::min(sent_, end);
            }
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
            const std::string where =
                std::to_string(bytes) + " damaged bytes in " + common::EscapeForLog(SegmentPath(seg.first));
            Log(lost == 0 ? "the disk queue skipped " + where + ", of records already delivered"
                          : "the disk queue skipped " + where + ": " + std::to_string(lost) +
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
        if (delivered_ >= seg.first + seg.count) {
            continue;
        }
        QueuePosition start{seg.first, seg.first, seg.dataStart};
        if (delivered_ <= seg.first) {
            return start;
        }
        common::UniqueFd fd(::open(SegmentPath(seg.first).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        std::string data;
        if (!fd.Valid() || common::ReadAll(fd.Get(), kSegmentReadLimit, data) != 0) {
            return start;
        }
        data.resize(std::min<size_t>(data.size(), seg.bytes));
        while (start.seq < delivered_) {
            auto hole = std::find_if(seg.holes.begin(), seg.holes.end(),
                                     [&](const SegmentHole& h) { return h.offset == start.offset; });
            if (hole != seg.holes.end() && start.seq < hole->seq + hole->count) {
                start.offset = hole->end;
                start.seq = hole->seq + hole->count;
                continue;
            }
            segment::Record record;
            const size_t n = segment::DecodeRecord(seg.format, data, start.offset, Verify::kTrusted, &record);
            if (n == 0) {
                break;
            }
            start.offset += n;
            ++start.seq;
        }
        return start;
    }
    return {next_, next_, 0};
}

}  // namespace orvanel::client
