// FNV-1a, 32 bits: the check value of the disk queue's earlier segment
// format, kept so that its segments are still read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanel::client {

inline constexpr std::uint32_t kFnv1aBasis = 2166136261u;

// The hash `h` of earlier bytes, carried on over data[0, n).
std::uint32_t Fnv1a(std::uint32_t h, const void* data, std::size_t n);

}  // namespace orvanel::client
