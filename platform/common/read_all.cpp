/*
 * Loops over read() and hands each chunk to a callback; the bounded read is that loop with an
 * appending callback.
 */
#include "common/read_all.h"

#include <unistd.h>

#include <cerrno>

namespace yelt::common {

int ReadPieces(int fd, const std::function<int(std::string_view)>& piece) {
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
        // The view is into buffer, which the next read overwrites.
        if (const int err = piece(std::string_view(buffer, static_cast<std::size_t>(got))); err != 0) {
            return err;
        }
    }
}

int ReadAll(int fd, std::size_t limit, std::string& out) {
    return ReadPieces(fd, [&](std::string_view piece) {
        // Counted against what is held, since the file may grow while it is read.
        if (out.size() + piece.size() > limit) {
            // Earlier pieces stay in out: starting empty with limit 100000, a second 65536-byte
            // piece fails and leaves 65536 bytes.
            return EFBIG;
        }
        out.append(piece);
        return 0;
    });
}

}  // namespace yelt::common
