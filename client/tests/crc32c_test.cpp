// CRC32C: the known values (RFC 3720's iSCSI vectors among them) by either
// way, the hardware's and the tables', and the two agreeing on every length
// and alignment that their eight-byte steps meet.
#include "crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvanel::client {
namespace {

std::string Repeat(char byte, std::size_t n) { return std::string(n, byte); }

std::string Run(int first, int step, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out.push_back(static_cast<char>(first + step * i));
    }
    return out;
}

// RFC 3720, B.4: a SCSI Read (10) command PDU.
const std::string kReadPdu{
    "\x01\xc0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x14\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x14\x00\x00\x00\x18"
    "\x28\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00",
    48};

struct KnownValue {
    const char* name;
    std::string bytes;
    std::uint32_t crc;
};

const std::vector<KnownValue> kKnownValues = {
    {"nothing", "", 0x00000000u},
    {"one byte", "a", 0xC1D04330u},
    {"the check string", "123456789", 0xE3069283u},
    {"32 zero bytes", Repeat('\0', 32), 0x8A9136AAu},
    {"32 bytes of ones", Repeat('\xff', 32), 0x62A8AB43u},
    {"32 bytes rising", Run(0, 1, 32), 0x46DD794Eu},
    {"32 bytes falling", Run(31, -1, 32), 0x113FDB5Cu},
    {"an iSCSI read command", kReadPdu, 0xD9963A56u},
    {"a sentence", "The quick brown fox jumps over the lazy dog", 0x22620404u},
};

using Way = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

// The ways this machine has: the one chosen, the tables, and the instruction
// where the processor has it.
std::vector<std::pair<const char*, Way>> Ways() {
    std::vector<std::pair<const char*, Way>> ways = {{"chosen", Crc32c}, {"tables", Crc32cSoftware}};
    if (Crc32cHardwareAvailable()) {
        ways.emplace_back("sse4.2", Crc32cHardware);
    }
    return ways;
}

TEST(Crc32c, KnownValuesByEveryWay) {
    for (const auto& [wayName, way] : Ways()) {
        for (const KnownValue& known : kKnownValues) {
            SCOPED_TRACE(std::string(wayName) + ": " + known.name);
            EXPECT_EQ(way(0, known.bytes.data(), known.bytes.size()), known.crc);
            // Carried on from any split point, the value is that of the whole.
            for (std::size_t split = 0; split <= known.bytes.size(); ++split) {
                const std::uint32_t head = way(0, known.bytes.data(), split);
                EXPECT_EQ(way(head, known.bytes.data() + split, known.bytes.size() - split), known.crc)
                    << "split at " << split;
            }
        }
    }
}

TEST(Crc32c, InstructionAndTablesAgreeOnEveryLengthAndAlignment) {
    if (!Crc32cHardwareAvailable()) {
        GTEST_SKIP() << "this processor has no SSE4.2";
    }
    std::string data(8192 + 64, '\0');
    std::uint32_t state = 12345;
    for (char& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n = 0; n <= 200; ++n) {
            ASSERT_EQ(Crc32cHardware(0, data.data() + offset, n), Crc32cSoftware(0, data.data() + offset, n))
                << "offset " << offset << ", " << n << " bytes";
        }
        for (const std::size_t n : {1023u, 1024u, 8191u, 8192u}) {
            ASSERT_EQ(Crc32cHardware(0x1234u, data.data() + offset, n),
                      Crc32cSoftware(0x1234u, data.data() + offset, n))
                << "offset " << offset << ", " << n << " bytes";
        }
    }
}

}  // namespace
}  // namespace orvanel::client
