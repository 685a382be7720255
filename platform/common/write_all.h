// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace yelt::common {

// Writes all of `data`, retrying short writes and interruptions; 0 or the
// errno value of the failed write (errno is left set too).
int WriteAll(int fd, std::string_view data);

}  // namespace yelt::common
