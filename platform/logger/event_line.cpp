/*
 * Builds the text of an event line from a time, a label and an event.
 */
#include "logger/event_line.h"

#include "common/log_escape.h"

namespace yelt::logger {

std::string EscapeLabel(std::string_view label) { return common::EscapeForLog(label, "]"); }

std::string EventLine(std::time_t when, std::string_view label, std::string_view event) {
    std::tm utc{};
    // This stamp stays when gmtime_r fails, as it does for a year that does not fit an int.
    char stamp[32] = "1970-01-01T00:00:00Z";
    if (::gmtime_r(&when, &utc) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return std::string(stamp) + " Service [" + EscapeLabel(label) + "] " + std::string(event) + "\n";
}

}  // namespace yelt::logger
