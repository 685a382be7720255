#include "common/error_text.h"

#include <string.h>

namespace yelt::common {

std::string ErrorText(int error) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace yelt::common
