/*
 * Folds bytes in order into a running 32-bit hash, so split data gives the same value when each
 * result seeds the next call.
 */
#include "fnv1a.h"

namespace orvanel::client {

std::uint32_t Fnv1a(std::uint32_t h, const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    // Eight bytes a round: the same value with fewer loop steps.
    for (; i + 8 <= n; i += 8) {
        // Each step needs the previous h; the product wraps modulo 2^32.
        h = (h ^ p[i]) * 16777619u;
        h = (h ^ p[i + 1]) * 16777619u;
        h = (h ^ p[i + 2]) * 16777619u;
        h = (h ^ p[i + 3]) * 16777619u;
        h = (h ^ p[i + 4]) * 16777619u;
        h = (h ^ p[i + 5]) * 16777619u;
        h = (h ^ p[i + 6]) * 16777619u;
        h = (h ^ p[i + 7]) * 16777619u;
    }
    // The zero to seven bytes left: with n = 19, indexes 16 to 18.
    for (; i < n; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

}  // namespace orvanel::client
