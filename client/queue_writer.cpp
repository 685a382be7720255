#include "queue_writer.h"

#include <syslog.h>

#include <cstring>
#include <iterator>

#include "queued_record.h"
#include "service_log.h"

namespace orvanel::client {
namespace {

using Clock = std::chrono::steady_clock;

// What a held record costs besides its bytes: the record itself and the
// allocator's share, so that a flood of empty datagrams is bounded too.
constexpr std::size_t kHeldRecordOverhead = sizeof(IncomingRecord) + 64;
// Past the bound the oldest go down to this at once, so that the rest are
// not moved again for each record read.
constexpr std::size_t kHeldBytesAfterDrop = kHeldBytesCap / 8 * 7;

}  // namespace

std::size_t HeldRecords::CostOf(const IncomingRecord& record) { return record.bytes.size() + kHeldRecordOverhead; }

void HeldRecords::Add(std::string_view bytes, std::int64_t micros) {
    records.push_back({SocketRecordBytes(bytes), micros});
    cost += CostOf(records.back());
}

void HeldRecords::Take(HeldRecords* other) {
    if (records.empty()) {
        std::swap(records, other->records);
    } else {
        records.insert(records.end(), std::make_move_iterator(other->records.begin()),
                       std::make_move_iterator(other->records.end()));
        other->records.clear();
    }
    cost += other->cost;
    other->cost = 0;
}

void HeldRecords::TakeFront(std::size_t n) {
    if (n == records.size()) {
        records.clear();
        cost = 0;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        cost -= CostOf(records[i]);
    }
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
}

std::size_t HeldRecords::Bound() {
    if (cost <= kHeldBytesCap) {
        return 0;
    }
    std::size_t dropped = 0;
    for (std::size_t left = cost; dropped < records.size() && left > kHeldBytesAfterDrop; ++dropped) {
        left -= CostOf(records[dropped]);
    }
    TakeFront(dropped);
    return dropped;
}

QueueWriter::QueueWriter(DiskQueue& queue, Counters& counters, std::chrono::milliseconds interval,
                         Housekeeping housekeeping)
    : queue_(queue), counters_(counters), interval_(interval), housekeeping_(std::move(housekeeping)) {}

QueueWriter::~QueueWriter() {
    if (thread_.joinable()) {
        Finish();
    }
}

void QueueWriter::Start() {
    thread_ = std::thread([this] { Run(); });
}

void QueueWriter::Submit(HeldRecords* records, std::chrono::milliseconds bound) {
    bool wake;
    {
        std::unique_lock lock(mutex_);
        const bool room = room_.wait_for(lock, bound, [&] {
            return failing_ || incoming_.Empty() || incoming_.cost + records->cost <= kWaitingBytesCap;
        });
        if (!room) {
            return;  // the caller keeps them, and reads no more meanwhile
        }
        // The writer is woken by the first records and by a whole hand-over,
        // not by each datagram that comes in between.
        wake = incoming_.Empty() || incoming_.cost + records->cost >= kHandOverBytes;
        incoming_.Take(records);
    }
    if (wake) {
        work_.notify_one();
    }
}

std::size_t QueueWriter::Finish(HeldRecords* last) {
    {
        std::lock_guard lock(mutex_);
        if (last != nullptr) {
            incoming_.Take(last);
        }
        stop_ = true;
    }
    work_.notify_one();
    thread_.join();
    const std::size_t lost = held_.records.size();
    held_.TakeFront(lost);
    return lost;
}

void QueueWriter::Run() {
    auto nextHousekeeping = Clock::now() + interval_;
    for (;;) {
        bool stopping;
        {
            std::unique_lock lock(mutex_);
            work_.wait_until(lock, nextHousekeeping, [&] { return stop_ || !incoming_.Empty(); });
            if (!appendFailed_) {
                work_.wait_until(lock, lastAppend_ + kAppendPace,
                                 [&] { return stop_ || incoming_.cost >= kHandOverBytes; });
            }
            held_.Take(&incoming_);
            stopping = stop_;
        }
        AppendHeld(stopping);
        counters_.droppedHeld += held_.Bound();
        {
            std::lock_guard lock(mutex_);
            failing_ = appendFailed_;
        }
        room_.notify_all();
        if (stopping) {
            return;
        }
        if (Clock::now() >= nextHousekeeping) {
            housekeeping_(held_.records.size());
            nextHousekeeping = Clock::now() + interval_;
        }
    }
}

void QueueWriter::AppendHeld(bool force) {
    if (held_.Empty()) {
        return;
    }
    // A disk that refuses is asked again at the housekeeping's pace, not
    // for every record read.
    const auto now = Clock::now();
    if (appendFailed_ && !force && now - lastAppend_ < interval_) {
        return;
    }
    lastAppend_ = now;
    std::size_t appended = 0;
    const int error = queue_.Append(held_.records, &appended);
    held_.TakeFront(appended);
    NoteAppend(error);
}

void QueueWriter::NoteAppend(int error) {
    if (error != 0 && !appendFailed_) {
        LogLine(LOG_ERR, std::string("cannot append to the disk queue: ") + std::strerror(error) +
                             "; records are held in memory until it takes them again");
    }
    if (error == 0 && appendFailed_) {
        LogLine(LOG_INFO, "the disk queue takes records again");
    }
    appendFailed_ = error != 0;
}

}  // namespace orvanel::client
