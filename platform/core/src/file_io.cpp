#include "file_io.h"

#include <unistd.h>

#include <cerrno>

#include "raise_error.h"

namespace yelt::core {

int ReadAll(int fd, std::size_t limit, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        if (out.size() + static_cast<std::size_t>(got) > limit) {
            return EFBIG;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

bool ReplaceFileAtomically(const std::string& path, const fs::ReplaceMode& mode,
                           const std::function<int(int fd)>& fill) {
    const fs::ReplaceResult result = fs::ReplaceFileWith(path, mode, fill);
    if (!result.Ok()) {
        // After a failed directory sync the new content is in place; only its
        // durability across a crash is in doubt, and that is still a failure.
        YELT_CORE_RAISE(result.error);
        return false;
    }
    return true;
}

}  // namespace yelt::core
