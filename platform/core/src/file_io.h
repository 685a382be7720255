// Whole-file reads and writes over descriptors, and the atomic replacement of
// a file: a temporary file beside it, made durable, renamed over it, and the
// rename made durable by syncing the directory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace yelt::core {

// Writes all of `data`; 0 or an errno value.
int WriteAll(int fd, std::string_view data);

// Appends the rest of the file to `out`; 0, EFBIG past `limit` bytes, or an errno value.
int ReadAll(int fd, std::size_t limit, std::string& out);

struct FileOwner {
    uid_t uid;
    gid_t gid;
};

// Replaces the file at `path` with what `fill` writes into the descriptor it
// is given (returning 0 or an errno value). The new file gets `mode` and, when
// given, `owner`. On failure the error is recorded, the temporary file is
// removed, the old file is left as it was, and false is returned.
bool ReplaceFileAtomically(const std::string& path, mode_t mode, std::optional<FileOwner> owner,
                           const std::function<int(int fd)>& fill);

}  // namespace yelt::core
