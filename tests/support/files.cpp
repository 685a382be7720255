/*
 * Reads, writes and inspects whole files for tests. Reading rests on one function that reports
 * failure as an empty optional; the throwing reader and the tail reader are built on it and differ
 * in how they treat that failure. Writing makes the parent directories, replaces the content and
 * sets the mode last.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace orvanel::test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::optional<std::string> content = TryReadFile(path);
    if (!content) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return *std::move(content);
}

std::optional<std::string> TryReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // libstdc++ throws out of a failed read(2) whatever the stream's
    // exception mask says.
    try {
        std::string content(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        if (in.bad()) {
            return std::nullopt;
        }
        return content;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

std::string TailOf(const fs::path& path, size_t bytes) {
    // An unreadable file gives an empty tail instead of an exception, so that a failure message
    // can still be built.
    const std::string content = TryReadFile(path).value_or("");
    if (content.size() <= bytes) {
        return content;
    }
    // The dots mark the cut and come on top of the limit: 5000 bytes with a limit of 2048 give
    // 2051.
    return "..." + content.substr(content.size() - bytes);
}

void WriteFile(const fs::path& path, std::string_view content, mode_t mode) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes what is still buffered, so the stream is tested only afterwards; a write
        // that fails at the flush is caught too.
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot set the mode of " + path.string() + ": " + std::strerror(errno));
    }
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    // The status of the link itself is taken, not its target's. With the error code nothing is
    // thrown, and a path that cannot be examined counts as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ListDir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot stat " + path.string() + ": " + std::strerror(errno));
    }
    // Drops the file type and keeps setuid, setgid and sticky with the permissions: 0100644
    // becomes 0644.
    return info.st_mode & 07777;
}

}  // namespace orvanel::test
