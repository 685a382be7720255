// How records lie in a segment file of the disk queue. A segment begins with
// a header (a magic and the format's version); each record is its length, a
// check value (CRC32C), the time it was read, its number, then its bytes.
// Segments of the earlier format have no header, no number in their records
// and FNV-1a for their check value; they are still read, numbered by their
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanel::client::segment {

inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::size_t kFileHeaderBytes = 16;
inline constexpr std::uint32_t kMaxRecordBytes = 16u << 20;
// Record numbers stay below this, far past what any appliance appends, so
// that they never wrap; a number past it in a file is taken for damage.
inline constexpr std::uint64_t kSeqLimit = 1ull << 62;

enum class Format {
    kHeadless,   // the earlier version's: no file header, records numbered by place
    kVersioned,  // this version's
};

std::size_t RecordHeaderBytes(Format format);

// The header that a new segment begins with.
std::string FileHeader();

struct HeaderRead {
    enum class Kind {
        kVersioned,       // this version's header
        kHeadless,        // no header: the earlier format
        kTorn,            // shorter than a header and the start of one (or empty)
        kUnknownVersion,  // the magic, with a version this one does not read
    };
    Kind kind = Kind::kHeadless;
    std::uint32_t version = 0;
};
HeaderRead ReadFileHeader(std::string_view data);

void EncodeRecord(std::uint64_t seq, std::int64_t micros, std::string_view bytes, std::string* out);

struct Record {
    std::uint64_t seq = 0;  // kHeadless: not stored, 0
    std::int64_t micros = 0;
    std::string_view bytes;
};

enum class Verify { kCheck, kTrusted };

// The record at data[pos]: its whole size, or 0 when no whole record (of a
// valid check value, with kCheck) lies there. kTrusted skips the check value,
// for what was checked when the queue was opened or written by this run.
std::size_t DecodeRecord(Format format, std::string_view data, std::size_t pos, Verify verify, Record* out);

// The size of a record with `length` bytes whose header lies at data[pos],
// or 0 when the header is not whole or its length is out of bounds.
std::size_t PeekRecordSize(Format format, std::string_view data, std::size_t pos);

}  // namespace orvanel::client::segment
