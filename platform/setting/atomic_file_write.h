// Replaces a file atomically: after a crash or a failure the path holds the
// old content or the new one, never a part.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace yelt::setting {

struct FileWriteResult {
    bool ok = false;
    std::string cause;  // when not ok: why, for the log line
};

// Writes a temporary file beside the target, syncs it, renames it over the
// target and syncs the directory. A file that exists keeps its permission
// bits; a new one gets newFileMode. On failure the temporary file is removed
// and the old file is untouched, except when only the final directory sync
// failed: the new content is then in place but not known to be durable.
FileWriteResult WriteFileAtomically(const std::string& path, std::string_view content,
                                    mode_t newFileMode);

}  // namespace yelt::setting
