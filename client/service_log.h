// The service's own lines: each goes to the system log and to standard error
// (the job's log file), so that an administrator finds it in either.
#pragma once

#include <string>

namespace orvanel::client {

void LogLine(int priority, const std::string& line);

// Opens path (appended, made 0640, never through a symbolic link, a regular
// file only) as standard output and error, so that a log rotation that
// moves the file away is followed to the new one. 0, or the errno.
int ReopenLogFile(const std::string& path);

}  // namespace orvanel::client
