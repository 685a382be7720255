#include "pid_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "common/atomic_file.h"
#include "common/unique_fd.h"
#include "job_error.h"

namespace yelt::servicectl {

using fs::UniqueFd;

namespace {

// The cause of a failed write, in the words of the step that failed.
std::string Cause(const fs::ReplaceResult& result, const std::string& path) {
    const std::string& temp = result.tempPath;
    switch (result.stage) {
        case fs::ReplaceStage::kCreateTemp: return "cannot make a temporary file beside " + path;
        case fs::ReplaceStage::kWrite: return "cannot write " + temp;
        case fs::ReplaceStage::kChmod: return "cannot set the mode of " + temp;
        case fs::ReplaceStage::kFsync: return "cannot sync " + temp;
        case fs::ReplaceStage::kClose: return "cannot close " + temp;
        case fs::ReplaceStage::kRename: return "cannot rename " + temp + " to " + path;
        case fs::ReplaceStage::kOpenDir:
        case fs::ReplaceStage::kFsyncDir: return "cannot sync directory " + result.directory;
        default: return std::string("cannot write ") + path + " (" + fs::StageText(result.stage) + ")";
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
    const std::string text = std::to_string(record.pid) + " " + std::to_string(record.startTime) + "\n";
    const fs::ReplaceResult result =
        fs::ReplaceFile(path, text, fs::ReplaceMode{0644, std::nullopt, fs::KeepExisting::kNothing});
    if (!result.Ok()) {
        ThrowErrno(Cause(result, path), result.error);
    }
}

void RemovePidFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        ThrowErrno("cannot remove " + path, errno);
    }
}

}  // namespace yelt::servicectl
