#include "servicectl/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace yelt::servicectl {

namespace {

constexpr const char* kOwnTable = "/proc/self/mountinfo";
constexpr const char* kPidOneTable = "/proc/1/mountinfo";
// A descriptor of /proc/self/mountinfo stays with the namespace it was
// opened in, which unshare(2) or setns(2) leaves behind.
constexpr const char* kOwnNamespace = "/proc/self/ns/mnt";

ino_t NamespaceNow() {
    struct stat st {};
    return ::stat(kOwnNamespace, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

MountWatch::MountWatch() { Open(); }

void MountWatch::Open() {
    ownNamespace_ = NamespaceNow();
    own_.Reset(::open(kOwnTable, O_RDONLY | O_CLOEXEC));
    pidOne_.Reset(::open(kPidOneTable, O_RDONLY | O_CLOEXEC));
}

bool MountWatch::Changed() {
    if (!Watching() || NamespaceNow() != ownNamespace_) {
        Open();
        return true;
    }
    struct pollfd fds[] = {{own_.Get(), POLLPRI, 0}, {pidOne_.Get(), POLLPRI, 0}};
    if (::poll(fds, 2, 0) < 0) {
        return true;
    }
    // Both are polled in one call, so neither mark is left for the next.
    const auto marked = [](const struct pollfd& fd) { return (fd.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0; };
    return marked(fds[0]) || marked(fds[1]);
}

}  // namespace yelt::servicectl
