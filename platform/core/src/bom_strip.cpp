#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/read_all.h"
#include "common/unique_fd.h"
#include "common/write_all.h"
#include "file_io.h"
#include "raise_error.h"

namespace yelt::core {
namespace {

using fs::UniqueFd;
using fs::WriteAll;

constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};

// Copies the rest of `from` into `to` in pieces, so that a file of any size is fine.
int CopyRest(int from, int to) {
    return fs::ReadPieces(from, [to](std::string_view piece) { return WriteAll(to, piece); });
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

}  // namespace

int FileUTF8BomStrip(const char* path) {
    if (path == nullptr || *path == '\0') {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // A symbolic link at the path is followed to the file it names, and that
    // file is what gets replaced: the link stays a link, and whoever reads
    // through it or the file directly sees the same content.
    std::string target;
    try {
        if (const int err = ResolveTarget(path, target); err != 0) {
            YELT_CORE_RAISE(err);
            return -1;
        }
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return -1;
    }
    // Not following a link here: one put in place of the resolved file since
    // is refused rather than replaced. Non-blocking, so that a FIFO is refused
    // below instead of hanging the open.
    UniqueFd file(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!file.Valid()) {
        YELT_CORE_RAISE(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        YELT_CORE_RAISE(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        YELT_CORE_RAISE(S_ISDIR(info.st_mode) ? EISDIR : YLIBC_ERR_FORMAT);
        return -1;
    }
    unsigned char prefix[sizeof kBom];
    std::size_t got = 0;
    if (const int err = ReadPrefix(file.Get(), prefix, sizeof prefix, got); err != 0) {
        YELT_CORE_RAISE(err);
        return -1;
    }
    if (got < sizeof kBom || std::memcmp(prefix, kBom, sizeof kBom) != 0) {
        return 0;
    }
    try {
        // The mode and owner of the file being read, not of whatever is at the path by now.
        const fs::ReplaceMode asRead{info.st_mode & 07777, fs::FileOwner{info.st_uid, info.st_gid},
                                     fs::KeepExisting::kNothing};
        const bool replaced =
            ReplaceFileAtomically(target, asRead, [&file](int to) { return CopyRest(file.Get(), to); });
        return replaced ? 0 : -1;
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return -1;
    }
}

}  // namespace yelt::core
