#include "read_all.h"

#include <unistd.h>

#include <cerrno>

namespace yelt::fs {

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
        // Counted against what is held, since the file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(got) > limit) {
            return EFBIG;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace yelt::fs
