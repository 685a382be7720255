#include "segment_format.h"

#include <cstring>

#include "crc32c.h"
#include "fnv1a.h"

namespace orvanel::client::segment {
namespace {

// As little-endian numbers, the first four bytes are far past any record's
// length, so that a segment of the earlier format never passes for one of
// this format, nor the other way round.
constexpr char kMagic[8] = {'O', 'R', 'V', 'Q', 'S', 'E', 'G', '\n'};

struct HeadlessHeader {
    std::uint32_t length;
    std::uint32_t check;
    std::int64_t micros;
};
static_assert(sizeof(HeadlessHeader) == 16);

struct VersionedHeader {
    std::uint32_t length;
    std::uint32_t check;
    std::int64_t micros;
    std::uint64_t seq;
};
static_assert(sizeof(VersionedHeader) == 24);

// A torn or unwritten tail (zeros after a power loss) or a flipped bit does
// not pass for a record. The earlier format's FNV-1a goes a byte at a time
// and capped the rate of large records; CRC32C goes at memory speed.
std::uint32_t HeadlessCheck(std::int64_t micros, std::string_view bytes) {
    std::uint32_t h = Fnv1a(kFnv1aBasis, &micros, sizeof micros);
    h = Fnv1a(h, bytes.data(), bytes.size());
    return h ^ static_cast<std::uint32_t>(bytes.size());
}

std::uint32_t VersionedCheck(std::uint64_t seq, std::int64_t micros, std::string_view bytes) {
    std::uint32_t crc = Crc32c(0, &seq, sizeof seq);
    crc = Crc32c(crc, &micros, sizeof micros);
    return Crc32c(crc, bytes.data(), bytes.size());
}

}  // namespace

std::size_t RecordHeaderBytes(Format format) {
    return format == Format::kVersioned ? sizeof(VersionedHeader) : sizeof(HeadlessHeader);
}

std::string FileHeader() {
    std::string header(kMagic, sizeof kMagic);
    const std::uint32_t version = kVersion, reserved = 0;
    header.append(reinterpret_cast<const char*>(&version), sizeof version);
    header.append(reinterpret_cast<const char*>(&reserved), sizeof reserved);
    return header;
}

HeaderRead ReadFileHeader(std::string_view data) {
    const std::string_view magic(kMagic, sizeof kMagic);
    if (data.size() < kFileHeaderBytes) {
        const std::string header = FileHeader();
        if (std::string_view(header).substr(0, data.size()) == data) {
            return {HeaderRead::Kind::kTorn, 0};
        }
        return {HeaderRead::Kind::kHeadless, 0};
    }
    if (data.substr(0, magic.size()) != magic) {
        return {HeaderRead::Kind::kHeadless, 0};
    }
    std::uint32_t version = 0;
    std::memcpy(&version, data.data() + magic.size(), sizeof version);
    return {version == kVersion ? HeaderRead::Kind::kVersioned : HeaderRead::Kind::kUnknownVersion, version};
}

void EncodeRecord(std::uint64_t seq, std::int64_t micros, std::string_view bytes, std::string* out) {
    const VersionedHeader h{static_cast<std::uint32_t>(bytes.size()), VersionedCheck(seq, micros, bytes), micros, seq};
    out->append(reinterpret_cast<const char*>(&h), sizeof h);
    out->append(bytes);
}

std::size_t PeekRecordSize(Format format, std::string_view data, std::size_t pos) {
    const std::size_t header = RecordHeaderBytes(format);
    if (pos > data.size() || data.size() - pos < header) {
        return 0;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, data.data() + pos, sizeof length);
    if (length > kMaxRecordBytes) {
        return 0;
    }
    return header + length;
}

std::size_t DecodeRecord(Format format, std::string_view data, std::size_t pos, Verify verify, Record* out) {
    const std::size_t size = PeekRecordSize(format, data, pos);
    if (size == 0 || data.size() - pos < size) {
        return 0;
    }
    if (format == Format::kVersioned) {
        VersionedHeader h;
        std::memcpy(&h, data.data() + pos, sizeof h);
        const std::string_view bytes = data.substr(pos + sizeof h, h.length);
        if (verify == Verify::kCheck && VersionedCheck(h.seq, h.micros, bytes) != h.check) {
            return 0;
        }
        *out = {h.seq, h.micros, bytes};
    } else {
        HeadlessHeader h;
        std::memcpy(&h, data.data() + pos, sizeof h);
        const std::string_view bytes = data.substr(pos + sizeof h, h.length);
        if (verify == Verify::kCheck && HeadlessCheck(h.micros, bytes) != h.check) {
            return 0;
        }
        *out = {0, h.micros, bytes};
    }
    return size;
}

}  // namespace orvanel::client::segment
