// Reads a whole file of bounded size, telling a missing file apart from one
// that cannot be read.
#pragma once

#include <cstddef>
#include <string>

namespace yelt::setting {

struct FileReadResult {
    enum class Status { kRead, kMissing, kFailed };
    Status status = Status::kFailed;
    std::string content;  // kRead: the whole file
    std::string cause;    // kFailed: why, for the log line
};

// A file larger than maxBytes fails, so that a stray huge file is not
// taken into memory.
FileReadResult ReadFileBounded(const std::string& path, std::size_t maxBytes);

}  // namespace yelt::setting
