#include "servicectl/job_error.h"

#include <string.h>

namespace yelt::servicectl {

void ThrowErrno(const std::string& what, int error) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    throw JobError(what + ": " + text);
}

}  // namespace yelt::servicectl
