// The service's own lines: each goes to the system log and to standard error
// (the job's log file), so that an administrator finds it in either.
#pragma once

#include <string>

namespace orvanel::client {

void LogLine(int priority, const std::string& line);

}  // namespace orvanel::client
