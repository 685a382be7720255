#include "disk_queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "common/atomic_file.h"
#include "common/read_all.h"
#include "common/write_all.h"

namespace orvanel::client {
namespace {

// A record in a segment file: length, check value, time read, then its bytes.
struct RecordHeader {
    std::uint32_t length;
    std::uint32_t check;
    std::int64_t receivedMicros;
};
static_assert(sizeof(RecordHeader) == 16);

constexpr std::uint32_t kMaxRecordBytes = 16u << 20;
constexpr const char* kSegmentSuffix = ".seg";
constexpr size_t kKeptReadBuffer = 1u << 20;

// FNV-1a over the time and the bytes: a torn or unwritten tail (zeros after
// a power loss) does not pass for a record.
std::uint32_t Check(std::int64_t micros, std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    // Eight bytes a round: the same value with fewer loop steps, as every
    // record is checked when it is written.
    auto mix = [&h](const unsigned char* p, size_t n) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            h = (h ^ p[i]) * 16777619u;
            h = (h ^ p[i + 1]) * 16777619u;
            h = (h ^ p[i + 2]) * 16777619u;
            h = (h ^ p[i + 3]) * 16777619u;
            h = (h ^ p[i + 4]) * 16777619u;
            h = (h ^ p[i + 5]) * 16777619u;
            h = (h ^ p[i + 6]) * 16777619u;
            h = (h ^ p[i + 7]) * 16777619u;
        }
        for (; i < n; ++i) {
            h = (h ^ p[i]) * 16777619u;
        }
    };
    mix(reinterpret_cast<const unsigned char*>(&micros), sizeof micros);
    mix(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return h ^ static_cast<std::uint32_t>(bytes.size());
}

void Encode(const IncomingRecord& r, std::string* out) {
    RecordHeader h{static_cast<std::uint32_t>(r.bytes.size()), Check(r.receivedMicros, r.bytes), r.receivedMicros};
    out->append(reinterpret_cast<const char*>(&h), sizeof h);
    out->append(r.bytes);
}

enum class Verify { kCheck, kTrusted };

// Decodes the record at data[pos]; its full size, or 0 when there is no
// whole valid record there. kTrusted skips the check value, for what was
// checked when the queue was opened or written by this run.
size_t Decode(std::string_view data, size_t pos, RecordHeader* h, std::string_view* bytes,
              Verify verify = Verify::kCheck) {
    if (data.size() - pos < sizeof(RecordHeader))
        return 0;
    std::memcpy(h, data.data() + pos, sizeof *h);
    if (h->length > kMaxRecordBytes || data.size() - pos - sizeof *h < h->length)
        return 0;
    *bytes = data.substr(pos + sizeof *h, h->length);
    if (verify == Verify::kCheck && Check(h->receivedMicros, *bytes) != h->check)
        return 0;
    return sizeof *h + h->length;
}

int SyncDirectory(const std::string& dir) {
    common::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.Valid())
        return errno;
    return ::fsync(d.Get()) == 0 ? 0 : errno;
}

}  // namespace

DiskQueue::DiskQueue(const QueueOptions& options)
    : options_(options),
      // Eight segments to the cap: what is dropped at once is an eighth of it.
      segmentBytes_(std::clamp<std::uint64_t>(options.capBytes / 8, 4096, 8u << 20)),
      checkpointPath_(options.dir + "/checkpoint") {}

DiskQueue::~DiskQueue() = default;

std::string DiskQueue::SegmentPath(std::uint64_t first) const {
    char name[32];
    snprintf(name, sizeof name, "%020" PRIu64 "%s", first, kSegmentSuffix);
    return options_.dir + "/" + name;
}

std::unique_ptr<DiskQueue> DiskQueue::Open(const QueueOptions& options, std::string* error) {
    std::unique_ptr<DiskQueue> q(new DiskQueue(options));
    if (q->Load(error) != 0)
        return nullptr;
    return q;
}

int DiskQueue::Load(std::string* error) {
    if (::mkdir(options_.dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + options_.dir + ": " + std::strerror(errno);
        return -1;
    }
    // The checkpoint: "DELIVERED SENT\n".
    {
        common::UniqueFd fd(::open(checkpointPath_.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Valid()) {
            std::string text;
            if (common::ReadAll(fd.Get(), 256, text) == 0) {
                unsigned long long d = 0, s = 0;
                if (sscanf(text.c_str(), "%llu %llu", &d, &s) == 2) {
                    delivered_ = d;
                    sent_ = sentAtOpen_ = s;
                }
            }
        }
    }
    std::vector<std::uint64_t> firsts;
    {
        DIR* dir = ::opendir(options_.dir.c_str());
        if (!dir) {
            *error = "cannot read " + options_.dir + ": " + std::strerror(errno);
            return -1;
        }
        while (dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name.size() != 20 + std::strlen(kSegmentSuffix) || name.substr(20) != kSegmentSuffix)
                continue;
            firsts.push_back(std::strtoull(std::string(name.substr(0, 20)).c_str(), nullptr, 10));
        }
        ::closedir(dir);
    }
    std::sort(firsts.begin(), firsts.end());
    for (std::uint64_t first : firsts) {
        const std::string path = SegmentPath(first);
        common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        std::string data;
        if (!fd.Valid() || common::ReadAll(fd.Get(), UINT64_MAX, data) != 0) {
            *error = "cannot read the queue segment " + path + ": " + std::strerror(errno);
            return -1;
        }
        Segment seg{first, 0, 0};
        size_t pos = 0;
        RecordHeader h;
        std::string_view bytes;
        while (size_t n = Decode(data, pos, &h, &bytes)) {
            pos += n;
            ++seg.count;
        }
        // What follows the last whole record was being written when the
        // earlier run ended.
        if (pos != data.size() && ::ftruncate(fd.Get(), static_cast<off_t>(pos)) != 0) {
            *error = "cannot cut the torn end of " + path + ": " + std::strerror(errno);
            return -1;
        }
        seg.bytes = pos;
        if (seg.count == 0 || first + seg.count <= delivered_) {
            ::unlink(path.c_str());
            continue;
        }
        segments_.push_back(seg);
        totalBytes_ += seg.bytes;
    }
    next_ = segments_.empty() ? delivered_ : std::max(delivered_, segments_.back().first + segments_.back().count);
    if (!segments_.empty() && delivered_ < segments_.front().first)
        delivered_ = segments_.front().first;
    if (segments_.empty())
        delivered_ = next_;

    // Where the sender starts: the first record not known to be delivered.
    start_ = {next_, next_, 0};
    for (const Segment& seg : segments_) {
        if (delivered_ >= seg.first + seg.count)
            continue;
        start_ = {seg.first, seg.first, 0};
        if (delivered_ > seg.first) {
            common::UniqueFd fd(::open(SegmentPath(seg.first).c_str(), O_RDONLY | O_CLOEXEC));
            std::string data;
            if (fd.Valid() && common::ReadAll(fd.Get(), UINT64_MAX, data) == 0) {
                RecordHeader h;
                std::string_view bytes;
                while (start_.seq < delivered_) {
                    size_t n = Decode(data, start_.offset, &h, &bytes);
                    if (n == 0)
                        break;
                    start_.offset += n;
                    ++start_.seq;
                }
            }
        }
        break;
    }
    std::lock_guard lock(mutex_);
    if (int e = OpenActive()) {
        *error = "cannot make a queue segment in " + options_.dir + ": " + std::strerror(e);
        return -1;
    }
    return 0;
}

int DiskQueue::OpenActive() {
    const std::string path = SegmentPath(next_);
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A segment that cannot be made leaves the active one as it was, to be
    // written again when there is room.
    if (!fd.Valid())
        return errno;
    if (active_.Valid())
        toSync_.push_back(std::move(active_));
    active_ = std::move(fd);
    activeNew_ = true;
    segments_.push_back({next_, 0, 0});
    return 0;
}

void DiskQueue::DropOldest() {
    const Segment seg = segments_.front();
    segments_.pop_front();
    totalBytes_ -= seg.bytes;
    const std::uint64_t end = seg.first + seg.count;
    if (end > delivered_) {
        dropped_ += end - std::max(delivered_, seg.first);
        delivered_ = end;
    }
    ::unlink(SegmentPath(seg.first).c_str());
}

int DiskQueue::Append(const std::vector<IncomingRecord>& records, std::size_t* appended) {
    size_t i = 0;
    std::string buffer;
    if (appended != nullptr)
        *appended = 0;
    while (i < records.size()) {
        // As many records as fit the active segment (at least one).
        std::uint64_t activeBytes;
        {
            std::lock_guard lock(mutex_);
            activeBytes = segments_.back().bytes;
        }
        buffer.clear();
        size_t j = i;
        while (
            j < records.size() &&
            (j == i || activeBytes + buffer.size() + sizeof(RecordHeader) + records[j].bytes.size() <= segmentBytes_)) {
            Encode(records[j], &buffer);
            ++j;
        }
        {
            std::lock_guard lock(mutex_);
            if (segments_.back().bytes > 0 && segments_.back().bytes + buffer.size() > segmentBytes_) {
                if (int e = OpenActive())
                    return e;
            }
            while (totalBytes_ + buffer.size() > options_.capBytes && segments_.size() > 1) {
                DropOldest();
            }
            if (totalBytes_ + buffer.size() > options_.capBytes && segments_.back().bytes > 0) {
                if (int e = OpenActive())
                    return e;
                DropOldest();
            }
        }
        if (int e = common::WriteAll(active_.Get(), buffer)) {
            // A write cut short by a full disk leaves a part of a record,
            // which the next append would follow and the sender would read
            // as the start of the next one.
            std::lock_guard lock(mutex_);
            if (active_.Valid())
                (void)::ftruncate(active_.Get(), static_cast<off_t>(segments_.back().bytes));
            return e;
        }
        {
            std::lock_guard lock(mutex_);
            Segment& seg = segments_.back();
            seg.count += j - i;
            seg.bytes += buffer.size();
            totalBytes_ += buffer.size();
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
    char text[64];
    snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 "\n", delivered, sent);
    common::ReplaceResult r = common::ReplaceFile(
        checkpointPath_, text, common::ReplaceMode{0600, std::nullopt, common::KeepExisting::kNothing});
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
    // Only this thread appends, closes or replaces the active segment.
    if (::fdatasync(activeFd) != 0 && result == 0)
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
        while (segments_.size() > 1 && segments_.front().first + segments_.front().count <= delivered_) {
            totalBytes_ -= segments_.front().bytes;
            done.push_back(segments_.front().first);
            segments_.pop_front();
        }
    }
    if (delivered != checkpointDelivered_ || sent != checkpointSent_) {
        if (int e = WriteCheckpoint(delivered, sent); e != 0) {
            if (result == 0)
                result = e;
        } else {
            checkpointDelivered_ = delivered;
            checkpointSent_ = sent;
        }
    }
    // A segment goes once the checkpoint past it is durable.
    for (std::uint64_t first : done) {
        ::unlink(SegmentPath(first).c_str());
    }
    return result;
}

QueuePosition DiskQueue::Start() const {
    std::lock_guard lock(mutex_);
    return start_;
}

void DiskQueue::Read(QueuePosition* cursor, std::size_t maxRecords, std::size_t maxBytes,
                     std::vector<QueuedRecord>* out) {
    std::uint64_t available = 0;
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
        if (cursor->seq >= it->first + it->count) {
            auto next = std::next(it);
            if (next == segments_.end())
                return;
            *cursor = {next->first, next->first, 0};
            it = next;
        }
        available = it->bytes > cursor->offset ? it->bytes - cursor->offset : 0;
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
    RecordHeader h;
    std::string_view bytes;
    while (taken < maxRecords && bytesOut < maxBytes) {
        // Every record below the segment's end was checked when the queue
        // was opened (a torn tail is cut off there) or written whole by
        // this run.
        size_t size = Decode(data, pos, &h, &bytes, Verify::kTrusted);
        if (size == 0) {
            // One record larger than what was read: read it whole.
            if (taken == 0 && data.size() - pos >= sizeof(RecordHeader)) {
                std::memcpy(&h, data.data() + pos, sizeof h);
                if (h.length <= kMaxRecordBytes && sizeof h + h.length <= available &&
                    sizeof h + h.length > data.size()) {
                    const size_t whole = sizeof h + h.length;
                    if (readAt(whole) == static_cast<ssize_t>(whole)) {
                        data = std::string_view(buffer.data(), whole);
                        continue;
                    }
                }
            }
            break;
        }
        out->push_back({*cursor, h.receivedMicros, std::string(bytes)});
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

std::uint64_t DiskQueue::Undelivered() const {
    std::lock_guard lock(mutex_);
    return next_ - delivered_;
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
