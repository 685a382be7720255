/*
 * Checks a path, leaves the replacement to fs::ReplaceFile and turns its result into a flag and a
 * cause. Paths that hold a NUL or name no file are refused before ReplaceFile is called. Describe
 * then words the stage at which the replacement stopped, adding the system's text for the error
 * number.
 */
#include "atomic_file_write.h"

#include <cstring>
#include <utility>

#include "common/atomic_file.h"

namespace yelt::setting {
namespace {

FileWriteResult Failed(std::string cause) { return FileWriteResult{false, std::move(cause)}; }

// The number is passed in rather than read from errno, which calls made since the failure may have
// changed. With ENOENT, "cannot examine" becomes "cannot examine: No such file or directory".
FileWriteResult FailedErrno(const std::string& what, int error) {
    return Failed(what + ": " + std::strerror(error));
}

// The cause for the log line, in the words of the step that failed.
FileWriteResult Describe(const fs::ReplaceResult& result) {
    const std::string& dir = result.directory;
    const std::string& temp = result.tempPath;
    switch (result.stage) {
        case fs::ReplaceStage::kNone: return FileWriteResult{true, {}};
        case fs::ReplaceStage::kNotRegular: return Failed("not a regular file");
        case fs::ReplaceStage::kExamine: return FailedErrno("cannot examine", result.error);
        case fs::ReplaceStage::kCreateTemp: return FailedErrno("cannot create a temporary file in " + dir, result.error);
        case fs::ReplaceStage::kWrite: return FailedErrno("cannot write " + temp, result.error);
        case fs::ReplaceStage::kChown: return FailedErrno("cannot set the owner of " + temp, result.error);
        case fs::ReplaceStage::kChmod: return FailedErrno("cannot set the mode of " + temp, result.error);
        case fs::ReplaceStage::kFsync: return FailedErrno("cannot sync " + temp, result.error);
        case fs::ReplaceStage::kClose: return FailedErrno("cannot close " + temp, result.error);
        case fs::ReplaceStage::kRename: return FailedErrno("cannot rename " + temp + " into place", result.error);
        // In this case and the next, ok is false although the new content is in place: a caller
        // must not conclude that the old file remains.
        case fs::ReplaceStage::kOpenDir:
            return FailedErrno("replaced, but cannot open the directory " + dir + " to sync it", result.error);
        case fs::ReplaceStage::kFsyncDir:
            return FailedErrno("replaced, but cannot sync the directory " + dir, result.error);
    }
    // Reached by a stage without a case above. As the switch has no default label, a compiler can
    // warn about an enumerator left out.
    return FailedErrno("cannot replace", result.error);
}

}  // namespace

FileWriteResult WriteFileAtomically(const std::string& path, std::string_view content,
                                    mode_t newFileMode) {
    // The C calls would take the path up to its NUL and replace another file.
    if (path.find('\0') != std::string::npos) {
        return Failed("the path holds a NUL byte");
    }
    // "/etc/a.conf" gives "a.conf" and a bare "a.conf" gives itself; "/etc/" and an empty path
    // give an empty base and are refused.
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        return Failed("the path names no file");
    }
    return Describe(fs::ReplaceFile(path, content, fs::ReplaceMode{newFileMode, std::nullopt, fs::KeepExisting::kMode}));
}

}  // namespace yelt::setting
