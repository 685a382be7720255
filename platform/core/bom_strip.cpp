#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/atomic_file.h"
#include "common/read_all.h"
#include "common/regular_file.h"
#include "common/write_all.h"
#include "core/raise_error.h"

namespace yelt::core {
namespace {

using common::WriteAll;

constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};

// Copies the rest of `from` into `to` in pieces, so that a file of any size is fine.
int CopyRest(int from, int to) {
    return common::ReadPieces(from, [to](std::string_view piece) { return WriteAll(to, piece); });
}

int ReadPrefix(int fd, unsigned char* prefix, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, prefix + got, size - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// The path with every symbolic link resolved, so that the file it ends at is
// replaced in its own directory. 0 or an errno value.
int ResolveTarget(const char* path, std::string& target) {
    struct Free {
        void operator()(char* text) const { std::free(text); }
    };
    const std::unique_ptr<char, Free> resolved(::realpath(path, nullptr));
    if (resolved == nullptr) {
        return errno;
    }
    target = resolved.get();
    return 0;
}

// Raises the error itself; allocations may throw.
int StripBom(const char* path) {
    // A symbolic link at the path is followed to the file it names, and that
    // file is what gets replaced: the link stays a link, and whoever reads
    // through it or the file directly sees the same content.
    std::string target;
    if (const int err = ResolveTarget(path, target); err != 0) {
        YELT_CORE_RAISE(err);
        return -1;
    }
    // Not following a link here: one put in place of the resolved file since
    // is refused rather than replaced.
    const common::RegularFile file = common::OpenRegularFile(target, common::Links::kRefuse);
    if (!file.Ok()) {
        // A FIFO, a device or a socket has no text to strip; a directory keeps its EISDIR.
        const bool special = file.status == common::RegularFile::Status::kNotRegular && file.error != EISDIR;
        YELT_CORE_RAISE(special ? YLIBC_ERR_FORMAT : file.error);
        return -1;
    }
    unsigned char prefix[sizeof kBom];
    std::size_t got = 0;
    if (const int err = ReadPrefix(file.fd.Get(), prefix, sizeof prefix, got); err != 0) {
        YELT_CORE_RAISE(err);
        return -1;
    }
    if (got < sizeof kBom || std::memcmp(prefix, kBom, sizeof kBom) != 0) {
        return 0;
    }
    // The mode and owner of the file being read, not of whatever is at the path by now.
    const common::ReplaceMode asRead{file.info.st_mode & 07777, common::FileOwner{file.info.st_uid, file.info.st_gid},
                                     common::KeepExisting::kNothing};
    const common::ReplaceResult replaced =
        common::ReplaceFileWith(target, asRead, [&file](int to) { return CopyRest(file.fd.Get(), to); });
    if (!replaced.Ok()) {
        // After a failed directory sync the new content is in place; only its
        // durability across a crash is in doubt, and that is still a failure.
        YELT_CORE_RAISE(replaced.error);
        return -1;
    }
    return 0;
}

}  // namespace

int FileUTF8BomStrip(const char* path) {
    if (path == nullptr || *path == '\0') {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    try {
        return StripBom(path);
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return -1;
    }
}

}  // namespace yelt::core
