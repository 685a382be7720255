#include "service_log.h"

#include <syslog.h>
#include <unistd.h>

#include "common/write_all.h"

namespace orvanel::client {

void LogLine(int priority, const std::string& line) {
    ::syslog(priority, "%s", line.c_str());
    yelt::common::WriteAll(STDERR_FILENO, "orvanel-client: " + line + "\n");
}

}  // namespace orvanel::client
