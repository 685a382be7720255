/*
 * Decides which job names are accepted and turns arbitrary names into printable ASCII.
 */
#include "servicectl/job_name.h"

#include <cstdio>

namespace yelt::servicectl {

namespace {
constexpr std::size_t kMaxNameLength = 128;

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}
}  // namespace

bool IsSafeJobName(std::string_view name) {
    // Refusing a leading dot rules out "." and ".."; with "/" refused below, a name is always a
    // single path component.
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        if (!IsNameChar(c)) {
            return false;
        }
    }
    return true;
}

std::string PrintableName(std::string_view name) {
    std::string out;
    for (unsigned char c : name.substr(0, 2 * kMaxNameLength)) {
        // The backslash is escaped too, so a literal "\x0a" cannot pass for an escaped newline.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace yelt::servicectl
