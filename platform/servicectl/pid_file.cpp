/*
 * Stores a pid record as one line of text and parses it back strictly. Text that doesn't parse
 * reads as no record, just as an unreadable file does, while failures to write or remove are
 * thrown.
 */
#include "servicectl/pid_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "servicectl/job_error.h"

namespace yelt::servicectl {

namespace {

// "<pid> <start time>\n" is a few dozen bytes; anything longer is no record.
constexpr std::size_t kMaxRecordSize = 63;

}  // namespace

std::optional<PidRecord> ReadPidFile(const std::string& path) {
    // A link is not followed to a record that some other file holds.
    const common::RegularFile file = common::ReadRegularFile(path, kMaxRecordSize, common::Links::kRefuse);
    // The final newline proves the record is whole: a cut-off "412 98" would otherwise parse as a
    // valid but wrong start time.
    if (!file.Ok() || file.content.empty() || file.content.back() != '\n') {
        return std::nullopt;
    }
    std::string_view text(file.content);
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
    // from_chars succeeds on a numeric prefix, so the end pointers matter: "412x 98765" yields 412
    // but stops short of mid. Zero and negative pids are refused because kill() takes them as
    // process groups.
    if (pidError != std::errc() || pidEnd != mid || timeError != std::errc() || timeEnd != end || record.pid <= 0) {
        return std::nullopt;
    }
    return record;
}

void WritePidFile(const std::string& path, const PidRecord& record) {
    const std::string text = std::to_string(record.pid) + " " + std::to_string(record.startTime) + "\n";
    // ReadKeptPidFile trusts the directory's stamp for a missing file, so a new record must change
    // that stamp.
    const common::ReplaceResult result =
        common::ReplaceFile(path, text, common::ReplaceMode{0644, std::nullopt, common::KeepExisting::kNothing});
    if (!result.Ok()) {
        throw JobError(common::DescribeFailure(result));
    }
}

void RemovePidFile(const std::string& path) {
    // A file already gone counts as removed, so repeating the call is harmless.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        ThrowErrno("cannot remove " + path, errno);
    }
}

}  // namespace yelt::servicectl
