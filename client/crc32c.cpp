#include "crc32c.h"

#include <array>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace orvanel::client {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // 0x1EDC6F41, bits reversed

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes,
// so that eight bytes take eight look-ups and no shift chain.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) ? kPolynomial : 0u);
        }
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t prev = tables[k - 1][byte];
            tables[k][byte] = (prev >> 8) ^ tables[0][prev & 0xFFu];
        }
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

// Little-endian whatever the machine: the CRC takes the bytes in order.
std::uint64_t LoadLittle64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t HardwareUpdate(std::uint32_t crc, const unsigned char* p,
                                                               std::size_t n) {
    std::uint64_t wide = crc;
    for (; n >= 8; n -= 8, p += 8) {
        wide = _mm_crc32_u64(wide, LoadLittle64(p));
    }
    crc = static_cast<std::uint32_t>(wide);
    for (; n > 0; --n, ++p) {
        crc = _mm_crc32_u8(crc, *p);
    }
    return crc;
}
#endif

std::uint32_t SoftwareUpdate(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint64_t word = LoadLittle64(p) ^ crc;
        crc = kTables[7][word & 0xFFu] ^ kTables[6][(word >> 8) & 0xFFu] ^ kTables[5][(word >> 16) & 0xFFu] ^
              kTables[4][(word >> 24) & 0xFFu] ^ kTables[3][(word >> 32) & 0xFFu] ^ kTables[2][(word >> 40) & 0xFFu] ^
              kTables[1][(word >> 48) & 0xFFu] ^ kTables[0][word >> 56];
    }
    for (; n > 0; --n, ++p) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFFu];
    }
    return crc;
}

using Update = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

bool HasSse42() {
#if defined(__x86_64__)
    // Run before main too (by a static's constructor), where the detection
    // has not yet run by itself.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
#else
    return false;
#endif
}

Update Choose() {
#if defined(__x86_64__)
    if (HasSse42()) {
        return HardwareUpdate;
    }
#endif
    return SoftwareUpdate;
}

// The state is kept inverted between steps, as the CRC's definition has it
// (start at all ones, end inverted), so that a value given back chains on.
std::uint32_t Run(Update update, std::uint32_t crc, const void* data, std::size_t n) {
    return ~update(~crc, static_cast<const unsigned char*>(data), n);
}

}  // namespace

std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t n) {
    static const Update update = Choose();
    return Run(update, crc, data, n);
}

std::uint32_t Crc32cSoftware(std::uint32_t crc, const void* data, std::size_t n) {
    return Run(SoftwareUpdate, crc, data, n);
}

bool Crc32cHardwareAvailable() { return HasSse42(); }

std::uint32_t Crc32cHardware(std::uint32_t crc, const void* data, std::size_t n) {
#if defined(__x86_64__)
    return Run(HardwareUpdate, crc, data, n);
#else
    return Run(SoftwareUpdate, crc, data, n);
#endif
}

}  // namespace orvanel::client
