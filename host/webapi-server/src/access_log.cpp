#include "access_log.h"

#include <syslog.h>

#include <string>

#include "common/log_escape.h"

namespace orvanel::host {

void LogAccess(std::string_view method, std::string_view path, unsigned status, std::chrono::microseconds took) {
    const long long micros = took.count();
    syslog(LOG_INFO, "access: %.*s %.*s %u %lld.%03lld ms", static_cast<int>(method.size()), method.data(),
           static_cast<int>(path.size()), path.data(), status, micros / 1000, micros % 1000);
}

void LogServerProblem(std::string_view text) {
    // The HTTP library ends its messages with a line feed of its own.
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    syslog(LOG_WARNING, "%s", yelt::common::EscapeForLog(text).c_str());
}

}  // namespace orvanel::host
