// Opening a regular file, and reading one whole within a bound. The open never
// blocks: a FIFO, a device, a socket or a directory at the path is refused
// rather than waited on or read as if it were a file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "common/unique_fd.h"

namespace yelt::common {

struct RegularFile {
    enum class Status {
        kOk,          // opened (and, by ReadRegularFile, read whole)
        kMissing,     // nothing at the path, or a directory on the way is missing (ENOENT)
        kNotRegular,  // a directory (EISDIR), or a FIFO, device or socket (EINVAL)
        kTooLarge,    // larger than the bound (EFBIG)
        kFailed,      // the path holds a NUL byte (EINVAL), or open, fstat or read failed
    };
    Status status = Status::kFailed;
    int error = 0;        // errno value when not kOk
    std::string cause;    // when not kOk: why, for a log line ("cannot open: Permission denied")
    struct stat info {};  // the opened file's, once it could be examined
    UniqueFd fd;          // OpenRegularFile: the file, read from its start; closed by ReadRegularFile
    std::string content;  // ReadRegularFile: the whole file

    bool Ok() const { return status == Status::kOk; }
};

enum class Links {
    kFollow,  // a symbolic link at the path is read through
    kRefuse,  // a symbolic link at the path fails the open (ELOOP)
};

// Opens the file for reading (close-on-exec, never as a controlling terminal).
RegularFile OpenRegularFile(const std::string& path, Links links = Links::kFollow);

// Reads the file whole; one larger than `limit` bytes is refused, so that a
// stray huge file is not taken into memory.
RegularFile ReadRegularFile(const std::string& path, std::size_t limit, Links links = Links::kFollow);

}  // namespace yelt::common
