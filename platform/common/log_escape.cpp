/*
 * Rewrites text byte by byte in one shared loop; the two public functions differ in whether high
 * bytes and caller-named characters are escaped too.
 */
#include "common/log_escape.h"

namespace yelt::common {

namespace {

std::string Escape(std::string_view text, std::string_view alsoEscaped, bool highBytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A signed char would make UTF-8 bytes negative, so they would pass the 0x20 test and
        // index kHex below zero.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || (highBytes && byte >= 0x80) || c == '\\' ||
            alsoEscaped.find(c) != std::string_view::npos) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string EscapeForLog(std::string_view text, std::string_view alsoEscaped) {
    return Escape(text, alsoEscaped, false);
}

std::string EscapeForLogAscii(std::string_view text) { return Escape(text, {}, true); }

}  // namespace yelt::common
