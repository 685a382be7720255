/*
 * Mounts in the constructor and records the outcome, so that the destructor detaches only what was
 * mounted.
 */
#include "support/small_tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace orvanel::test {

SmallTmpfs::SmallTmpfs(const std::filesystem::path& dir, const std::string& options) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    // Reads errno right after the mount, before another call can overwrite it.
    error_ = mounted_ ? "" : std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted_) {
        ::umount2(dir_.c_str(), MNT_DETACH);
    }
}

}  // namespace orvanel::test
