// Whether a mount table may have changed since it was last read: Linux
// marks an open /proc/PID/mountinfo with POLLPRI and POLLERR once a mount or
// an unmount has happened in that process's mount namespace since the
// descriptor was opened or last polled (proc(5)).
#pragma once

#include <sys/types.h>

#include "common/unique_fd.h"

namespace yelt::servicectl {

// This process's mount table and PID 1's. Not thread-safe: a poll clears
// the mark, so one owner polls and reads under its own lock.
class MountWatch {
public:
    // Opens both tables; Watching() is false when either cannot be opened.
    MountWatch();

    bool Watching() const { return own_.Valid() && pidOne_.Valid(); }

    // True when either table has changed since the making or the last call,
    // or this process has moved to another mount namespace (the descriptors
    // then watch the new one from now on). A table read after a call that
    // returned false holds every change up to that call; a later change
    // makes the next call true.
    bool Changed();

private:
    void Open();

    common::UniqueFd own_;
    common::UniqueFd pidOne_;
    ino_t ownNamespace_ = 0;
};

}  // namespace yelt::servicectl
