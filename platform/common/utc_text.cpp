/*
 * Formats a moment as UTC text in whole seconds; the time_point form breaks the time down with
 * gmtime_r and passes it on.
 */
#include "common/utc_text.h"

namespace yelt::common {

std::string UtcText(const std::tm& utc) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return UtcText(tm);
}

}  // namespace yelt::common
