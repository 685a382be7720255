/*
 * Sorts the entries of a spool directory into segments and strays, and finds in a segment's bytes
 * the records that still read. ListSpool judges each entry by ParseSegmentName and its file type;
 * ScanSegment takes the bytes of one file, picks the format by the header and hands them to
 * ScanRecords. That walks record by record, and where one does not hold it asks Resync for the
 * next that does and notes the gap as a hole. No state is kept between calls.
 */
#include "spool_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "common/unique_fd.h"

namespace orvanel::client {
namespace {

using segment::Format;

constexpr std::string_view kSegmentSuffix = ".seg";
constexpr std::size_t kDigits = 20;

// The queue's own files beside the segments.
bool OwnFile(std::string_view name) {
    return name == "." || name == ".." || name == "checkpoint" ||
           name.substr(0, 12) == ".checkpoint.";  // the checkpoint's replacement under way
}

// Times of records from the earlier format: at or after the epoch and before
// about the year 3100. Only a guard against wasted check values while a
// damaged stretch is searched.
bool PlausibleMicros(std::int64_t micros) { return micros >= 0 && micros < (std::int64_t{1} << 55); }

struct Found {
    std::size_t offset;
    std::uint64_t seq;
};

// The first offset from `from` on where a record holds that may follow a
// record numbered below `expected`; npos when none does.
Found Resync(Format format, std::string_view data, std::size_t from, std::uint64_t expected) {
    const std::size_t header = segment::RecordHeaderBytes(format);
    // Stopping one header's length before the end keeps the field reads below inside data.
    for (std::size_t q = from; q + header <= data.size(); ++q) {
        const std::size_t size = segment::PeekRecordSize(format, data, q);
        // A size read from damaged bytes can be anything; comparing it with what is left, instead
        // of adding it to q, cannot overflow.
        if (size == 0 || size > data.size() - q) {
            continue;
        }
        std::int64_t micros;
        std::memcpy(&micros, data.data() + q + 8, sizeof micros);
        if (format == Format::kVersioned) {
            std::uint64_t seq;
            // Lower numbers are refused first, so the subtraction cannot wrap. With a 24-byte
            // header and 2400 bytes left, a number up to 101 past expected goes on to the check
            // value.
            std::memcpy(&seq, data.data() + q + 16, sizeof seq);
            // At most one number for each record's worth of bytes.
            if (seq < expected || seq - expected > (data.size() - from) / header + 1) {
                continue;
            }
        } else if (!PlausibleMicros(micros)) {
            continue;
        }
        segment::Record record;
        if (segment::DecodeRecord(format, data, q, segment::Verify::kCheck, &record) != 0) {
            return {q, record.seq};
        }
    }
    return {std::string_view::npos, 0};
}

// Keeps pos and seq in step: the bytes from start to pos are records or holes, and seq is the
// number due at pos, so count comes out as valid plus the lost.
SegmentScan ScanRecords(Format format, std::uint64_t first, std::string_view data, std::size_t start) {
    SegmentScan scan;
    scan.format = format;
    scan.dataStart = start;
    std::size_t pos = start;
    std::uint64_t seq = first;
    while (pos < data.size()) {
        segment::Record record;
        const std::size_t n = segment::DecodeRecord(format, data, pos, segment::Verify::kCheck, &record);
        if (n != 0 && (format == Format::kHeadless || record.seq == seq)) {
            pos += n;
            ++seq;
            ++scan.valid;
            continue;
        }
        // The search starts at pos itself, because a whole record with a later number also gets
        // here: if 4 is due and 7 stands there, the hole has no bytes and three numbers.
        const Found next = Resync(format, data, pos, seq);
        if (next.offset == std::string_view::npos) {
            break;  // a torn end
        }
        const std::uint64_t lost = format == Format::kVersioned ? next.seq - seq : 1;
        scan.holes.push_back({pos, next.offset, seq, lost});
        seq += lost;
        pos = next.offset;
    }
    scan.bytes = pos;
    scan.count = seq - first;
    scan.status = scan.valid > 0 ? SegmentScan::Status::kRecords : SegmentScan::Status::kEmpty;
    return scan;
}

}  // namespace

bool ParseSegmentName(std::string_view name, std::uint64_t* first) {
    // The length is compared first, since substr throws when its start lies past the end.
    if (name.size() != kDigits + kSegmentSuffix.size() || name.substr(kDigits) != kSegmentSuffix) {
        return false;
    }
    std::uint64_t n = 0;
    for (const char c : name.substr(0, kDigits)) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested at each digit: 20 digits can exceed 64 bits, and a value that wrapped could look
        // small at the end.
        if (n > segment::kSeqLimit) {
            return false;
        }
    }
    *first = n;
    return true;
}

std::string SegmentName(std::uint64_t first) {
    char name[32];
    snprintf(name, sizeof name, "%020" PRIu64 ".seg", first);
    return name;
}

bool ListSpool(const std::string& dir, SpoolListing* listing, std::string* error) {
    yelt::common::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = fd.Valid() ? ::fdopendir(fd.Get()) : nullptr;
    if (d == nullptr) {
        *error = "cannot read " + dir + ": " + std::strerror(errno);
        return false;
    }
    // closedir closes the descriptor as well; left with fd, it would be closed twice.
    fd.Release();  // the stream owns it now
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (OwnFile(name)) {
            continue;
        }
        std::uint64_t first = 0;
        struct stat st;
        // Looks at the link itself, not its target, so a symbolic link with a segment's name
        // becomes a stray, as a directory does.
        if (ParseSegmentName(name, &first) && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            listing->segments.push_back(first);
        } else {
            listing->strays.emplace_back(name);
        }
    }
    ::closedir(d);
    std::sort(listing->segments.begin(), listing->segments.end());
    std::sort(listing->strays.begin(), listing->strays.end());
    return true;
}

SegmentScan ScanSegment(std::uint64_t first, std::string_view data) {
    const segment::HeaderRead header = segment::ReadFileHeader(data);
    switch (header.kind) {
    case segment::HeaderRead::Kind::kTorn: {
        SegmentScan scan;
        // Both at the end of the data: no record, and no torn end past bytes either.
        scan.dataStart = data.size();
        scan.bytes = data.size();
        return scan;
    }
    case segment::HeaderRead::Kind::kUnknownVersion: {
        SegmentScan scan;
        scan.status = SegmentScan::Status::kUnknownVersion;
        scan.version = header.version;
        return scan;
    }
    case segment::HeaderRead::Kind::kVersioned:
        return ScanRecords(Format::kVersioned, first, data, segment::kFileHeaderBytes);
    case segment::HeaderRead::Kind::kHeadless:
        break;
    }
    // No header: the earlier format, or this one with its header damaged;
    // whichever reads more records.
    SegmentScan headless = ScanRecords(Format::kHeadless, first, data, 0);
    // Without a hole and up to the last byte, the earlier format is certain enough that the other
    // reading is not tried.
    if (headless.holes.empty() && headless.bytes == data.size()) {
        return headless;
    }
    if (data.size() > segment::kFileHeaderBytes) {
        SegmentScan versioned = ScanRecords(Format::kVersioned, first, data, segment::kFileHeaderBytes);
        // Strictly more, so that a tie stays with the earlier format.
        if (versioned.valid > headless.valid) {
            return versioned;
        }
    }
    return headless;
}

}  // namespace orvanel::client
