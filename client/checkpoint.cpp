/*
 * Writes the queue's marks as text and reads them back, taking a text whole or not at all.
 * ParseCheckpoint works through a view that shrinks from the front as each piece is accepted, and
 * ReadCheckpoint turns its refusal into a message for the caller.
 */
#include "checkpoint.h"

#include <cinttypes>
#include <cstdio>

#include "common/log_escape.h"
#include "common/regular_file.h"
#include "segment_format.h"

namespace orvanel::client {
namespace {

// Two 20-digit numbers, a 512-byte cursor, the label and the separators come to 563 bytes, so a
// full checkpoint fits.
constexpr std::size_t kCheckpointLimit = 1024;
// Cursors of systemd 252 are about 140 bytes.
constexpr std::size_t kCursorLimit = 512;
constexpr std::string_view kJournalLabel = "journal ";

// Takes the digits off the front of text; on failure text is left as it was. A sign or a blank in
// front counts as no number.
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

bool IsJournalCursor(std::string_view text) {
    if (text.empty() || text.size() > kCursorLimit) {
        return false;
    }
    for (char c : text) {
        // A byte above 127 is refused whether char is signed (negative, so below the blank) or
        // unsigned (above the tilde).
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

// The cursor is written unchecked: it must satisfy IsJournalCursor, or ParseCheckpoint will refuse
// the numbers along with it.
std::string FormatCheckpoint(const CheckpointMarks& marks) {
    char text[64];
    snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 "\n", marks.delivered, marks.sent);
    std::string out = text;
    if (!marks.journalCursor.empty()) {
        out.append(kJournalLabel).append(marks.journalCursor).append("\n");
    }
    return out;
}

std::optional<CheckpointMarks> ParseCheckpoint(std::string_view text) {
    const std::optional<std::uint64_t> delivered = TakeNumber(text);
    if (!delivered || text.empty() || text.front() != ' ') {
        return std::nullopt;
    }
    text.remove_prefix(1);
    const std::optional<std::uint64_t> sent = TakeNumber(text);
    if (!sent || !(text.empty() || text.front() == '\n')) {
        return std::nullopt;
    }
    CheckpointMarks marks{*delivered, *sent, ""};
    // What is left is nothing or the lone line feed: "5 7" and "5 7\n" both give 5 and 7 without a
    // cursor.
    if (text.size() <= 1) {
        return marks;
    }
    text.remove_prefix(1);
    // The label ends in a blank, so a final line feed lies beyond it and both can be cut off
    // without overlapping.
    if (text.substr(0, kJournalLabel.size()) != kJournalLabel || text.back() != '\n') {
        return std::nullopt;
    }
    text.remove_prefix(kJournalLabel.size());
    text.remove_suffix(1);
    // This also refuses further lines, since a line feed inside the cursor is not printable.
    if (!IsJournalCursor(text)) {
        return std::nullopt;
    }
    marks.journalCursor = std::string(text);
    return marks;
}

CheckpointRead ReadCheckpoint(const std::string& path) {
    yelt::common::RegularFile file =
        yelt::common::ReadRegularFile(path, kCheckpointLimit, yelt::common::Links::kRefuse);
    // A missing file leaves both marks and problem empty, which tells a new queue from a damaged
    // checkpoint.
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
