#include "atomic_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "unique_fd.h"

namespace yelt::setting {
namespace {

FileWriteResult Failed(std::string cause) { return FileWriteResult{false, std::move(cause)}; }

FileWriteResult FailedErrno(const std::string& what, int error) {
    return Failed(what + ": " + std::strerror(error));
}

// Removes the temporary file unless it has been renamed into place.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Release() { path_.clear(); }

private:
    std::string path_;
};

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

}  // namespace

FileWriteResult WriteFileAtomically(const std::string& path, std::string_view content,
                                    mode_t newFileMode) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        return Failed("the path names no file");
    }

    mode_t mode = newFileMode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return Failed("not a regular file");
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return FailedErrno("cannot examine", errno);
    }

    // Hidden and in the same directory, so that the rename stays within one
    // file system and no reader of the directory takes it for a settings file.
    std::string tempPath = dir + "/." + base + ".tmp-XXXXXX";
    UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return FailedErrno("cannot create a temporary file in " + dir, errno);
    }
    TempFileGuard guard(tempPath);

    if (::fchmod(fd.Get(), mode) != 0) {
        return FailedErrno("cannot set the mode of " + tempPath, errno);
    }
    if (WriteAll(fd.Get(), content) != 0) {
        return FailedErrno("cannot write " + tempPath, errno);
    }
    if (::fsync(fd.Get()) != 0) {
        return FailedErrno("cannot sync " + tempPath, errno);
    }
    if (fd.Close() != 0) {
        return FailedErrno("cannot close " + tempPath, errno);
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        return FailedErrno("cannot rename " + tempPath + " into place", errno);
    }
    guard.Release();

    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.Valid()) {
        return FailedErrno("replaced, but cannot open the directory " + dir + " to sync it", errno);
    }
    if (::fsync(dirFd.Get()) != 0) {
        return FailedErrno("replaced, but cannot sync the directory " + dir, errno);
    }
    return FileWriteResult{true, {}};
}

}  // namespace yelt::setting
