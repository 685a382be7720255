// The atomic replacement of a file: a temporary file beside it, written, made
// durable, renamed over it, and the rename made durable by syncing the
// directory. A reader sees the old file or the whole new one, never a part.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace yelt::common {

struct FileOwner {
    uid_t uid;
    gid_t gid;
};

// What of a file already at the path carries over to its replacement.
enum class KeepExisting {
    kNothing,       // the replacement gets `mode` (and `owner`) in any case
    kMode,          // an existing file's permission bits
    kModeAndOwner,  // an existing file's permission bits and owner
};

struct ReplaceMode {
    mode_t mode = 0600;              // for a new file, or always with kNothing
    std::optional<FileOwner> owner;  // for a new file, or always with kNothing; none keeps the caller's
    KeepExisting keep = KeepExisting::kNothing;
};

// The step that failed.
enum class ReplaceStage {
    kNone,        // nothing failed
    kNulInPath,   // the path holds a NUL byte, so the C calls would act on another file (EINVAL)
    kNoFileName,  // the path ends in '/' or is empty (EINVAL)
    kExamine,     // the existing file could not be examined (stat)
    kNotRegular,  // the existing file is not a regular file (EISDIR or EINVAL)
    kCreateTemp,
    kWrite,
    kChown,
    kChmod,
    kFsync,
    kClose,
    kRename,
    kOpenDir,   // the new file is in place, but its directory could not be opened to sync it
    kFsyncDir,  // the new file is in place, but the directory sync failed
};

struct ReplaceResult {
    int error = 0;  // errno value of the failed step; 0 when replaced
    ReplaceStage stage = ReplaceStage::kNone;
    std::string directory;  // the directory of the path
    std::string tempPath;   // the temporary file; its template if it could not be made

    bool Ok() const { return error == 0; }
    // The new content is at the path (though perhaps not durable yet).
    bool InPlace() const { return Ok() || stage == ReplaceStage::kOpenDir || stage == ReplaceStage::kFsyncDir; }
};

// Why a replacement failed, in the words of the step, for a log line or an
// error message: "cannot rename /x/.f.AbC123 into place: No space left on
// device". Empty when it succeeded.
std::string DescribeFailure(const ReplaceResult& result);

// Fills the temporary file through `fill`, which gets its descriptor and
// returns 0 or an errno value. An existing file is examined through a
// symbolic link at the path, as a reader would see it; the link itself is
// what the rename replaces, so its target is never written. On any failure
// before the rename the temporary file is removed and the old file is left
// as it was.
ReplaceResult ReplaceFileWith(const std::string& path, const ReplaceMode& mode, const std::function<int(int fd)>& fill);

// The same with the bytes of the new file.
ReplaceResult ReplaceFile(const std::string& path, std::string_view content, const ReplaceMode& mode);

}  // namespace yelt::common
