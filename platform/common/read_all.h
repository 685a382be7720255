// Reading the rest of a descriptor, bounded.
#pragma once

#include <cstddef>
#include <string>

namespace yelt::fs {

// Appends the rest of the file to `out`, retrying interruptions; 0, EFBIG
// once more than `limit` bytes would be held, or the errno value of the
// failed read.
int ReadAll(int fd, std::size_t limit, std::string& out);

}  // namespace yelt::fs
