// Whether a file or directory may be taken as unchanged since it was last
// read, from its stat alone: a reader that keeps what it read compares the
// stamp of the path now with the stamp of what it read.
//
// A stamp holds the device, inode, size, and the modification and change
// times to the nanosecond: a file replaced by rename has another inode (or,
// if the number was reused, another change time), one rewritten in place
// another modification time. The kernel takes file times from a clock that
// advances in ticks, so two changes within one tick may carry the same
// times; what was read is therefore kept only once its times lie clearly
// before the read began (Settled), so that any later change must carry a
// later time.
#pragma once

#include <sys/stat.h>
#include <time.h>

namespace yelt::common {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    static FileStamp Of(const struct stat& info);
    bool operator==(const FileStamp& other) const;
};

// The wall clock as file times are taken from it, for the start of a read.
struct timespec ReadStart();

// True when no change after `readStart` can leave the stamp as it is: both
// of its times lie more than the clock's tick (with a margin) before it.
bool Settled(const FileStamp& stamp, const struct timespec& readStart);

}  // namespace yelt::common
