#include "common/log_escape.h"

namespace yelt::common {

std::string EscapeForLog(std::string_view text, std::string_view alsoEscaped) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\' || alsoEscaped.find(c) != std::string_view::npos) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace yelt::common
