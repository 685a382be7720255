// A record of this segment format carries the CRC32C of its number, its time
// and its bytes; a record whose check value is anything else, the FNV-1a of
// the earlier format among them, is not read as a record.
#include "segment_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crc32c.h"
#include "fnv1a.h"

namespace orvanel::client::segment {
namespace {

constexpr std::uint64_t kSeq = 41;
constexpr std::int64_t kMicros = 1766652000123456;
constexpr std::size_t kCheckAt = 4;  // after the length

template <typename T>
std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::uint32_t CheckOf(const std::string& record) {
    std::uint32_t check = 0;
    std::memcpy(&check, record.data() + kCheckAt, sizeof check);
    return check;
}

std::string WithCheck(std::string record, std::uint32_t check) {
    std::memcpy(record.data() + kCheckAt, &check, sizeof check);
    return record;
}

std::string Encoded(const std::string& text) {
    std::string record;
    EncodeRecord(kSeq, kMicros, text, &record);
    return record;
}

TEST(SegmentFormat, RecordCheckIsTheCrc32cOfNumberTimeAndBytes) {
    for (const std::string& text : {std::string(), std::string("<13>Dec  2 09:05:07 app: x"), std::string(8192, 'q')}) {
        const std::string record = Encoded(text);
        const std::string covered = Bytes(kSeq) + Bytes(kMicros) + text;
        EXPECT_EQ(CheckOf(record), Crc32c(0, covered.data(), covered.size())) << text.size() << " bytes";
        Record read;
        ASSERT_EQ(DecodeRecord(Format::kVersioned, record, 0, Verify::kCheck, &read), record.size());
        EXPECT_EQ(read.seq, kSeq);
        EXPECT_EQ(read.micros, kMicros);
        EXPECT_EQ(read.bytes, text);
    }
}

TEST(SegmentFormat, RecordOfAnotherCheckValueIsNotRead) {
    const std::string text = "<13>Dec  2 09:05:07 app: a record";
    const std::string record = Encoded(text);
    std::uint32_t fnv = Fnv1a(kFnv1aBasis, Bytes(kSeq).data(), sizeof kSeq);
    fnv = Fnv1a(fnv, Bytes(kMicros).data(), sizeof kMicros);
    fnv = Fnv1a(fnv, text.data(), text.size()) ^ static_cast<std::uint32_t>(text.size());
    struct Damage {
        const char* name;
        std::string record;
    };
    std::vector<Damage> damages = {
        {"the earlier format's FNV-1a", WithCheck(record, fnv)},
        {"a check value of zero", WithCheck(record, 0)},
        {"all zeros, as an unwritten tail", std::string(record.size(), '\0')},
    };
    // One flipped bit in the time, the number, or the bytes.
    for (std::size_t at = 8; at < record.size(); at += 5) {
        std::string flipped = record;
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
        damages.push_back({"a flipped bit", flipped});
    }
    for (const Damage& damage : damages) {
        Record read;
        EXPECT_EQ(DecodeRecord(Format::kVersioned, damage.record, 0, Verify::kCheck, &read), 0u) << damage.name;
    }
}

}  // namespace
}  // namespace orvanel::client::segment
