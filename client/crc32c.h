// CRC32C (Castagnoli, the check of iSCSI, ext4 and SCTP): with the SSE4.2
// instruction where the processor has it, eight bytes a step, else from
// tables, with the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanel::client {

// The CRC32C of the bytes that gave `crc` followed by data[0, n): starting
// from 0, Crc32c(Crc32c(0, a), b) is the CRC32C of a then b.
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t n);

// The two ways, for the tests and the benchmark that compare them.
std::uint32_t Crc32cSoftware(std::uint32_t crc, const void* data, std::size_t n);
bool Crc32cHardwareAvailable();
// Only where Crc32cHardwareAvailable() holds.
std::uint32_t Crc32cHardware(std::uint32_t crc, const void* data, std::size_t n);

}  // namespace orvanel::client
