#include "event_line.h"

#include <cstdio>

namespace yelt::logger {

std::string EscapeLabel(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (unsigned char c : label) {
        if (c < 0x20 || c == 0x7f || c == '\\' || c == ']') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string EventLine(std::time_t when, std::string_view label, std::string_view event) {
    std::tm utc {};
    char stamp[32] = "1970-01-01T00:00:00Z";
    if (::gmtime_r(&when, &utc) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return std::string(stamp) + " Service [" + EscapeLabel(label) + "] " + std::string(event) + "\n";
}

}  // namespace yelt::logger
