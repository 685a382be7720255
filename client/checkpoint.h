// The disk queue's checkpoint: "DELIVERED SENT\n", the number of the first
// record not known to be delivered and the number of records sent at least
// once, then, once the service reads the journal, "journal CURSOR\n": the
// journal's cursor of the last entry taken into the queue ("oldest": before
// the oldest entry, none taken yet). The two are one
// file, replaced at once, so that the cursor never runs ahead of the records
// that the queue holds. Its reading is strict, so that a damaged file is
// ignored rather than taken for numbers that would delete the queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::client {

struct CheckpointMarks {
    std::uint64_t delivered = 0;
    std::uint64_t sent = 0;
    // Empty: none saved (the journal was never read).
    std::string journalCursor;
};

// What sd_journal_get_cursor gives: printable ASCII without blanks, of a
// bounded length.
bool IsJournalCursor(std::string_view text);

std::string FormatCheckpoint(const CheckpointMarks& marks);

// Two plain decimal numbers (no sign), each below the limit of record
// numbers, then an optional line feed, then optionally "journal ", a cursor
// and a line feed; nothing otherwise.
std::optional<CheckpointMarks> ParseCheckpoint(std::string_view text);

struct CheckpointRead {
    std::optional<CheckpointMarks> marks;
    // Why a checkpoint that is there was not taken; empty when it was, or
    // when there is none (a new queue).
    std::string problem;
};
CheckpointRead ReadCheckpoint(const std::string& path);

}  // namespace orvanel::client
