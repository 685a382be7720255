#include "file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace orvanel::webapi_call {

namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    // Closes now, reporting the result that a destructor would drop.
    bool Close() {
        int fd = std::exchange(fd_, -1);
        return fd < 0 || close(fd) == 0;
    }

private:
    void Reset() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Release() { path_.clear(); }

private:
    std::string path_;
};

std::string Failed(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

mode_t CreationMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool WriteAll(int fd, const std::string& data) {
    const char* next = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t written = write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

std::string WriteFileAtomically(const std::string& path, const std::string& data) {
    const std::filesystem::path target(path);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    if (target.filename().empty()) {
        return "no file name in " + path;
    }
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd file(mkostemp(name.data(), O_CLOEXEC));
    if (file.Get() < 0) {
        return Failed("cannot create a temporary file like", pattern);
    }
    const std::string tempPath(name.data());
    TempFileGuard guard(tempPath);
    if (fchmod(file.Get(), CreationMode()) != 0) {
        return Failed("cannot set the mode of", tempPath);
    }
    if (!WriteAll(file.Get(), data)) {
        return Failed("cannot write", tempPath);
    }
    if (fsync(file.Get()) != 0) {
        return Failed("cannot sync", tempPath);
    }
    if (!file.Close()) {
        return Failed("cannot close", tempPath);
    }
    if (rename(tempPath.c_str(), path.c_str()) != 0) {
        return Failed("cannot rename " + tempPath + " to", path);
    }
    guard.Release();
    UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0 || fsync(dirFd.Get()) != 0) {
        return Failed("cannot sync the directory", dir.string());
    }
    return "";
}

}  // namespace orvanel::webapi_call
