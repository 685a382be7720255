/*
 * Opens a path, checks on the open descriptor that it is a regular file, then reads it up to a
 * limit. The status is kMissing only when the open reports ENOENT; other failures give kFailed
 * with a cause.
 */
#include "bounded_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/read_all.h"
#include "common/unique_fd.h"

namespace yelt::setting {
namespace {

using fs::UniqueFd;

FileReadResult Failed(std::string cause) {
    FileReadResult result;
    result.status = FileReadResult::Status::kFailed;
    result.cause = std::move(cause);
    return result;
}

FileReadResult FailedErrno(const char* what, int error) {
    return Failed(std::string(what) + ": " + std::strerror(error));
}

}  // namespace

FileReadResult ReadFileBounded(const std::string& path, std::size_t maxBytes) {
    // open() would take the path up to its NUL and read another file.
    if (path.find('\0') != std::string::npos) {
        return Failed("the path holds a NUL byte");
    }
    // O_NONBLOCK lets the open of a FIFO without a writer return, so that the type check below is
    // reached.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            FileReadResult result;
            result.status = FileReadResult::Status::kMissing;
            return result;
        }
        return FailedErrno("cannot open", errno);
    }
    struct stat st {};
    // Examines the file that was opened, so a rename over the path in the meantime cannot make the
    // check and the read see different files.
    if (::fstat(fd.Get(), &st) != 0) {
        return FailedErrno("cannot examine", errno);
    }
    // A directory opens fine and a FIFO would block: only a regular file is a
    // settings file.
    if (!S_ISREG(st.st_mode)) {
        return Failed("not a regular file");
    }

    std::string content;
    // EFBIG is set apart to name the limit. The content reaches the result only after a 0, so a
    // partial read is not handed out.
    if (const int err = fs::ReadAll(fd.Get(), maxBytes, content); err == EFBIG) {
        return Failed("larger than " + std::to_string(maxBytes) + " bytes");
    } else if (err != 0) {
        return FailedErrno("cannot read", err);
    }
    FileReadResult result;
    result.status = FileReadResult::Status::kRead;
    result.content = std::move(content);
    return result;
}

}  // namespace yelt::setting
