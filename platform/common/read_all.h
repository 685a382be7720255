// Reading the rest of a descriptor: piece by piece, or whole and bounded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace yelt::common {

// Hands the rest of the file to `piece` in chunks, retrying interruptions; 0,
// the errno value of a failed read, or the first non-zero result of `piece`.
int ReadPieces(int fd, const std::function<int(std::string_view)>& piece);

// Appends the rest of the file to `out`; 0, EFBIG once more than `limit`
// bytes would be held, or the errno value of the failed read.
int ReadAll(int fd, std::size_t limit, std::string& out);

}  // namespace yelt::common
