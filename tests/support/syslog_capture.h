// The lines that the code under test writes to the system log, caught in the
// test program: its syslog and vsyslog take the place of the C library's for
// the program's own code and for every shared library it loads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvanel::test {

struct LogLine {
    int priority;
    std::string text;
};

// Every line caught since the start or the last clearing.
std::vector<LogLine> CapturedLog();
void ClearCapturedLog();

// The lines caught from its making on, each ended by a line feed, as a log
// file would hold them: a text that forged a line of its own shows as one
// line feed too many.
class SyslogCapture {
public:
    SyslogCapture();
    std::string Text() const;

private:
    std::size_t first_;
};

}  // namespace orvanel::test
