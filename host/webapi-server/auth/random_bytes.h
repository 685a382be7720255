// Bytes from the system's random source, as the password store and the
// sessions need them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel::host {

// `count` random bytes; throws std::runtime_error when the source fails, so
// that nothing goes on with a predictable salt, id or token.
std::string RandomBytes(std::size_t count);

// Lower-case hex, two digits a byte.
std::string Hex(std::string_view bytes);

}  // namespace orvanel::host
