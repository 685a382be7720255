/*
 * Draws random bytes from OpenSSL's generator and writes byte strings as hex text; a failed draw
 * ends in an exception, not in a string still holding zeros.
 */
#include "random_bytes.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace orvanel::host {

std::string RandomBytes(std::size_t count) {
    // RAND_bytes takes its length as an int, so a larger count has to stop before the cast.
    if (count > INT_MAX) {
        throw std::runtime_error("too many random bytes asked for");
    }
    std::string bytes(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("the system's random source failed");
    }
    return bytes;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A negative char would index before the digits.
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

}  // namespace orvanel::host
