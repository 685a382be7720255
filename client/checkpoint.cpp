#include "checkpoint.h"

#include <cinttypes>
#include <cstdio>

#include "common/log_escape.h"
#include "common/regular_file.h"
#include "segment_format.h"

namespace orvanel::client {
namespace {

constexpr std::size_t kCheckpointLimit = 256;

std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
    std::size_t i = 0;
    std::uint64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (n > segment::kSeqLimit) {
            return std::nullopt;
        }
    }
    if (i == 0) {
        return std::nullopt;
    }
    text.remove_prefix(i);
    return n;
}

}  // namespace

std::string FormatCheckpoint(const CheckpointMarks& marks) {
    char text[64];
    snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 "\n", marks.delivered, marks.sent);
    return text;
}

std::optional<CheckpointMarks> ParseCheckpoint(std::string_view text) {
    const std::optional<std::uint64_t> delivered = TakeNumber(text);
    if (!delivered || text.empty() || text.front() != ' ') {
        return std::nullopt;
    }
    text.remove_prefix(1);
    const std::optional<std::uint64_t> sent = TakeNumber(text);
    if (!sent || !(text.empty() || text == "\n")) {
        return std::nullopt;
    }
    return CheckpointMarks{*delivered, *sent};
}

CheckpointRead ReadCheckpoint(const std::string& path) {
    yelt::common::RegularFile file =
        yelt::common::ReadRegularFile(path, kCheckpointLimit, yelt::common::Links::kRefuse);
    if (file.status == yelt::common::RegularFile::Status::kMissing) {
        return {};
    }
    if (!file.Ok()) {
        return {std::nullopt, file.cause};
    }
    std::optional<CheckpointMarks> marks = ParseCheckpoint(file.content);
    if (!marks) {
        return {std::nullopt, "\"" + yelt::common::EscapeForLog(file.content) + "\" is not two record numbers"};
    }
    return {marks, ""};
}

}  // namespace orvanel::client
