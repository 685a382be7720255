#include "file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "raise_error.h"
#include "unique_fd.h"

namespace yelt::core {

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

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

namespace {

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the temporary file unless it has been renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return path_; }
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

bool ReplaceFileAtomically(const std::string& path, mode_t mode, std::optional<FileOwner> owner,
                           const std::function<int(int fd)>& fill) {
    const std::string directory = DirectoryOf(path);
    std::string pattern = directory + "/." + BaseOf(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file) {
        YELT_CORE_RAISE(errno);
        return false;
    }
    TempFile temp(name.data());

    if (const int err = fill(file.Get()); err != 0) {
        YELT_CORE_RAISE(err);
        return false;
    }
    // The owner first: changing it clears set-id bits that the mode may carry.
    if (owner && ::fchown(file.Get(), owner->uid, owner->gid) != 0) {
        YELT_CORE_RAISE(errno);
        return false;
    }
    if (::fchmod(file.Get(), mode) != 0) {
        YELT_CORE_RAISE(errno);
        return false;
    }
    if (::fsync(file.Get()) != 0) {
        YELT_CORE_RAISE(errno);
        return false;
    }
    if (::close(file.Release()) != 0) {
        YELT_CORE_RAISE(errno);
        return false;
    }
    if (::rename(temp.Path().c_str(), path.c_str()) != 0) {
        YELT_CORE_RAISE(errno);
        return false;
    }
    temp.Keep();

    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.Get()) != 0) {
        // The new content is in place; only its durability across a crash is in doubt.
        YELT_CORE_RAISE(errno);
        return false;
    }
    return true;
}

}  // namespace yelt::core
