#include "pid_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "job_error.h"
#include "unique_fd.h"

namespace yelt::servicectl {

namespace {

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncDirectory(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
        ThrowErrno("cannot sync directory " + dir, errno);
    }
}

void WriteAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ThrowErrno("cannot write " + path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<PidRecord> ReadPidFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!fd.Valid()) {
        return std::nullopt;
    }
    char buffer[64];
    ssize_t n;
    do {
        n = ::read(fd.Get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) {
        return std::nullopt;
    }
    std::string_view text(buffer, static_cast<std::size_t>(n));
    if (text.back() != '\n') {
        return std::nullopt;
    }
    text.remove_suffix(1);
    std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    PidRecord record;
    const char* mid = text.data() + space;
    const char* end = text.data() + text.size();
    auto [pidEnd, pidError] = std::from_chars(text.data(), mid, record.pid);
    auto [timeEnd, timeError] = std::from_chars(mid + 1, end, record.startTime);
    if (pidError != std::errc() || pidEnd != mid || timeError != std::errc() || timeEnd != end ||
        record.pid <= 0) {
        return std::nullopt;
    }
    return record;
}

void WritePidFile(const std::string& path, const PidRecord& record) {
    std::string tmp = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        ThrowErrno("cannot make a temporary file beside " + path, errno);
    }
    try {
        if (::fchmod(fd.Get(), 0644) != 0) {
            ThrowErrno("cannot set the mode of " + tmp, errno);
        }
        WriteAll(fd.Get(), std::to_string(record.pid) + " " + std::to_string(record.startTime) + "\n", tmp);
        if (::fsync(fd.Get()) != 0) {
            ThrowErrno("cannot sync " + tmp, errno);
        }
        fd.Reset();
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            ThrowErrno("cannot rename " + tmp + " to " + path, errno);
        }
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    SyncDirectory(DirectoryOf(path));
}

void RemovePidFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        ThrowErrno("cannot remove " + path, errno);
    }
}

}  // namespace yelt::servicectl
