/*
 * Tests a path with stat, which follows symlinks: a directory counts, a dangling link gives 0 with
 * ENOENT.
 */
#include <sys/stat.h>

#include <cerrno>

#include "core/raise_error.h"

namespace yelt::core {

int FileExist(const char* path) {
    if (path == nullptr) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return 0;
    }
    struct stat info {};
    if (::stat(path, &info) != 0) {
        YELT_CORE_RAISE(errno);
        return 0;
    }
    return 1;
}

}  // namespace yelt::core
