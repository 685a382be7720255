// The lines the code under test writes to the system log, caught by
// definitions of syslog and vsyslog in the test program that take the place
// of the C library's.
#pragma once

#include <string>
#include <vector>

namespace yelt::syslog::testing {

struct LogLine {
    int priority;
    std::string text;
};

std::vector<LogLine> CapturedLog();
void ClearCapturedLog();

}  // namespace yelt::syslog::testing
