/*
 * Makes a directory read-only through a bind mount onto itself, and fills a disk until it refuses
 * more. ReadOnlyBind reports a failed mount through Mounted and Error instead of throwing, whereas
 * FillDisk throws on unexpected errors.
 */
#include "support/read_only_bind.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/unique_fd.h"

namespace orvanel::test {

ReadOnlyBind::ReadOnlyBind(const std::filesystem::path& dir) : dir_(dir) {
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    // A plain bind mount does not take the read-only flag, so a remount has to set it. If that
    // fails, the bind is detached again and mounted_ stays false.
    if (::mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        error_ = std::strerror(errno);
        ::umount2(dir_.c_str(), MNT_DETACH);
        return;
    }
    mounted_ = true;
}

ReadOnlyBind::~ReadOnlyBind() {
    if (mounted_) {
        ::umount2(dir_.c_str(), MNT_DETACH);
    }
}

void FillDisk(const std::filesystem::path& dir, const std::string& name) {
    const std::string path = (dir / name).string();
    yelt::common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        // A disk already too full for a new file counts as filled.
        if (errno == ENOSPC) {
            return;
        }
        throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
    }
    const std::string piece(4096, 'f');
    for (std::size_t size = piece.size(); size > 0;) {
        const ssize_t n = ::write(fd.Get(), piece.data(), size);
        if (n < 0 && errno == ENOSPC) {
            // From 4096 the size halves down to 1 and then 0, which ends the loop.
            size /= 2;  // the last pages, to the last byte the disk takes
        } else if (n < 0 && errno != EINTR) {
            throw std::runtime_error("cannot fill " + path + ": " + std::strerror(errno));
        }
    }
}

}  // namespace orvanel::test
