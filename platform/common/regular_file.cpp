#include "common/regular_file.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "common/error_text.h"
#include "common/read_all.h"

namespace yelt::common {
namespace {

RegularFile Failed(RegularFile file, RegularFile::Status status, int error, std::string cause) {
    file.status = status;
    file.error = error;
    file.cause = std::move(cause);
    file.fd.Reset();
    file.content.clear();
    return file;
}

RegularFile FailedCall(RegularFile file, const char* what, int error) {
    return Failed(std::move(file), RegularFile::Status::kFailed, error, std::string(what) + ": " + ErrorText(error));
}

}  // namespace

RegularFile OpenRegularFile(const std::string& path, Links links) {
    RegularFile file;
    // open() would take the path up to its NUL and open another file.
    if (path.find('\0') != std::string::npos) {
        return Failed(std::move(file), RegularFile::Status::kFailed, EINVAL, "the path holds a NUL byte");
    }
    // Non-blocking, so that a FIFO is refused below instead of hanging the
    // open until a writer comes; reads of a regular file are not affected.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::kRefuse ? O_NOFOLLOW : 0);
    file.fd.Reset(::open(path.c_str(), flags));
    if (!file.fd.Valid()) {
        const int error = errno;
        if (error == ENOENT) {
            return Failed(std::move(file), RegularFile::Status::kMissing, error, "cannot open: " + ErrorText(error));
        }
        return FailedCall(std::move(file), "cannot open", error);
    }
    if (::fstat(file.fd.Get(), &file.info) != 0) {
        return FailedCall(std::move(file), "cannot examine", errno);
    }
    if (!S_ISREG(file.info.st_mode)) {
        const int error = S_ISDIR(file.info.st_mode) ? EISDIR : EINVAL;
        return Failed(std::move(file), RegularFile::Status::kNotRegular, error, "not a regular file");
    }
    file.status = RegularFile::Status::kOk;
    return file;
}

RegularFile ReadRegularFile(const std::string& path, std::size_t limit, Links links) {
    RegularFile file = OpenRegularFile(path, links);
    if (!file.Ok()) {
        return file;
    }
    const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes";
    // Refused before any of it is read; the bound on the read itself still
    // holds for a file that grows meanwhile.
    if (static_cast<std::size_t>(file.info.st_size) > limit) {
        return Failed(std::move(file), RegularFile::Status::kTooLarge, EFBIG, tooLarge);
    }
    file.content.reserve(static_cast<std::size_t>(file.info.st_size));
    if (const int error = ReadAll(file.fd.Get(), limit, file.content); error == EFBIG) {
        return Failed(std::move(file), RegularFile::Status::kTooLarge, EFBIG, tooLarge);
    } else if (error != 0) {
        return FailedCall(std::move(file), "cannot read", error);
    }
    file.fd.Reset();
    return file;
}

}  // namespace yelt::common
