// The one failure type of service control: its text is the cause that the
// system log line names.
#pragma once

#include <stdexcept>
#include <string>

namespace yelt::servicectl {

class JobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cause with the text of errno appended: "open x: No such file or directory".
[[noreturn]] void ThrowErrno(const std::string& what, int error);

}  // namespace yelt::servicectl
