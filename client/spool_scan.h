// Reading what an earlier run left in the spool: which files are segments,
// and what each segment holds, damage included. Nothing here changes a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "segment_format.h"

namespace orvanel::client {

// The number in a segment's name: exactly 20 digits and ".seg", below the
// limit of record numbers. False for any other name.
bool ParseSegmentName(std::string_view name, std::uint64_t* first);
std::string SegmentName(std::uint64_t first);

struct SpoolListing {
    std::vector<std::uint64_t> segments;  // regular files of segment names, in order
    std::vector<std::string> strays;      // anything else but the queue's own files
};

// Lists the directory without following links; false after writing the
// cause to *error.
bool ListSpool(const std::string& dir, SpoolListing* listing, std::string* error);

// Damaged bytes that were skipped, and the numbers of the records lost there.
struct SegmentHole {
    std::uint64_t offset = 0;  // [offset, end) of the file
    std::uint64_t end = 0;
    std::uint64_t seq = 0;  // [seq, seq + count)
    std::uint64_t count = 0;
};

struct SegmentScan {
    enum class Status {
        kRecords,         // one record or more
        kEmpty,           // none: no bytes, a torn header, or nothing that holds
        kUnknownVersion,  // of a format this version does not read
    };
    Status status = Status::kEmpty;
    segment::Format format = segment::Format::kVersioned;
    std::uint32_t version = 0;    // kUnknownVersion: the one in the header
    std::uint64_t dataStart = 0;  // where the first record lies
    std::uint64_t bytes = 0;      // the end of the last whole record; past it, a torn end
    std::uint64_t count = 0;      // the numbers the segment takes, lost records included
    std::uint64_t valid = 0;      // the records that read back whole
    std::vector<SegmentHole> holes;
};

// Reads a segment whole: records are taken while they hold; past a damaged
// stretch the scan goes on at the next record whose check value holds (and,
// in this format, whose number follows on), so one bad record costs only
// itself. In this format the numbers tell how many were lost in a stretch;
// in the earlier one each stretch counts as one record.
SegmentScan ScanSegment(std::uint64_t first, std::string_view data);

}  // namespace orvanel::client
