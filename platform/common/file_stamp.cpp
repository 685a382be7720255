#include "common/file_stamp.h"

#include <cstdint>

namespace yelt::common {
namespace {

// Well beyond the tick of the clock that file times come from (1 to 10 ms
// with the usual kernel settings), and short enough that a file read soon
// after its change is soon kept.
constexpr std::int64_t kSettleNanoseconds = 100'000'000;

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& info) {
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && SameTime(modified, other.modified) &&
           SameTime(changed, other.changed);
}

struct timespec ReadStart() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

bool Settled(const FileStamp& stamp, const struct timespec& readStart) {
    const std::int64_t bound = Nanoseconds(readStart) - kSettleNanoseconds;
    return Nanoseconds(stamp.modified) < bound && Nanoseconds(stamp.changed) < bound;
}

}  // namespace yelt::common
