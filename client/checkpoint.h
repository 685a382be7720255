// The disk queue's checkpoint: "DELIVERED SENT\n", the number of the first
// record not known to be delivered and the number of records sent at least
// once. Its reading is strict, so that a damaged file is ignored rather than
// taken for numbers that would delete the queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::client {

struct CheckpointMarks {
    std::uint64_t delivered = 0;
    std::uint64_t sent = 0;
};

std::string FormatCheckpoint(const CheckpointMarks& marks);

// Two plain decimal numbers (no sign), each below the limit of record
// numbers, then an optional line feed; nothing otherwise.
std::optional<CheckpointMarks> ParseCheckpoint(std::string_view text);

struct CheckpointRead {
    std::optional<CheckpointMarks> marks;
    // Why a checkpoint that is there was not taken; empty when it was, or
    // when there is none (a new queue).
    std::string problem;
};
CheckpointRead ReadCheckpoint(const std::string& path);

}  // namespace orvanel::client
