#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/error_text.h"
#include "common/unique_fd.h"
#include "common/write_all.h"

namespace yelt::common {
namespace {

// Removes the temporary file unless it has been renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

// A replacement killed before its rename (kill -9, a crash) leaves its
// temporary file, and nothing else would ever remove it: each replacement
// removes the leftovers of earlier ones of the same file. A live replacement
// holds a lock on its temporary file until its rename is done, and the lock
// goes with the process, so a temporary file that can be locked is a
// leftover. (A file system without flock keeps its leftovers.)
constexpr std::size_t kTempSuffix = 6;  // mkstemp's "XXXXXX"

bool IsTempOf(const std::string& entry, const std::string& prefix) {
    return entry.size() == prefix.size() + kTempSuffix && entry.compare(0, prefix.size(), prefix) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void RemoveLeftovers(const std::string& directory, const std::string& prefix) {
    const UniqueFd dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.Valid()) {
        return;
    }
    DIR* listing = ::fdopendir(::fcntl(dirFd.Get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        if (IsTempOf(entry->d_name, prefix)) {
            candidates.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : candidates) {
        const UniqueFd fd(
            ::openat(dirFd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Still the file that was locked, not one made under the name since.
        struct stat named {};
        if (::fstatat(dirFd.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
            ::unlinkat(dirFd.Get(), name.c_str(), 0);
        }
    }
}

// The temporary file, made and locked. A remover of leftovers may take a file
// made here before the lock is had; that one is then made again.
UniqueFd MakeLockedTemp(std::string& name, UniqueFd& lock) {
    const std::string pattern = name;
    for (int attempt = 0;; ++attempt) {
        name = pattern;
        UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
        if (!file.Valid()) {
            return file;
        }
        // A descriptor of its own, so that the lock outlasts the close of the
        // written one, which comes before the rename.
        lock.Reset(::fcntl(file.Get(), F_DUPFD_CLOEXEC, 0));
        if (!lock.Valid() || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
            // The remover that holds it removes it too.
            if (errno == EWOULDBLOCK && attempt < 8) {
                continue;
            }
            lock.Reset();
            return file;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(file.Get(), &opened) == 0 && ::lstat(name.c_str(), &named) == 0 && SameFile(opened, named)) {
            return file;
        }
        if (attempt >= 8) {
            errno = EEXIST;
            return UniqueFd();
        }
    }
}

ReplaceResult Failed(ReplaceResult result, ReplaceStage stage, int error) {
    result.stage = stage;
    result.error = error;
    return result;
}

}  // namespace

std::string DescribeFailure(const ReplaceResult& result) {
    const std::string& dir = result.directory;
    const std::string& temp = result.tempPath;
    const std::string error = ": " + ErrorText(result.error);
    switch (result.stage) {
    case ReplaceStage::kNone:
        return {};
    case ReplaceStage::kNulInPath:
        return "the path holds a NUL byte";
    case ReplaceStage::kNoFileName:
        return "the path names no file";
    case ReplaceStage::kNotRegular:
        return "not a regular file";
    case ReplaceStage::kExamine:
        return "cannot examine" + error;
    case ReplaceStage::kCreateTemp:
        return "cannot create a temporary file in " + dir + error;
    case ReplaceStage::kWrite:
        return "cannot write " + temp + error;
    case ReplaceStage::kChown:
        return "cannot set the owner of " + temp + error;
    case ReplaceStage::kChmod:
        return "cannot set the mode of " + temp + error;
    case ReplaceStage::kFsync:
        return "cannot sync " + temp + error;
    case ReplaceStage::kClose:
        return "cannot close " + temp + error;
    case ReplaceStage::kRename:
        return "cannot rename " + temp + " into place" + error;
    case ReplaceStage::kOpenDir:
        return "replaced, but cannot open the directory " + dir + " to sync it" + error;
    case ReplaceStage::kFsyncDir:
        return "replaced, but cannot sync the directory " + dir + error;
    }
    return "cannot replace" + error;
}

ReplaceResult ReplaceFileWith(const std::string& path, const ReplaceMode& wanted,
                              const std::function<int(int fd)>& fill) {
    ReplaceResult result;
    const std::size_t slash = path.rfind('/');
    result.directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The C calls would take the path up to its NUL and replace another file.
    if (path.find('\0') != std::string::npos) {
        return Failed(std::move(result), ReplaceStage::kNulInPath, EINVAL);
    }
    if (base.empty()) {
        return Failed(std::move(result), ReplaceStage::kNoFileName, EINVAL);
    }

    mode_t mode = wanted.mode;
    std::optional<FileOwner> owner = wanted.owner;
    if (wanted.keep != KeepExisting::kNothing) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode)) {
                return Failed(std::move(result), ReplaceStage::kNotRegular, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
            }
            mode = info.st_mode & 07777;
            if (wanted.keep == KeepExisting::kModeAndOwner) {
                owner = FileOwner{info.st_uid, info.st_gid};
            }
        } else if (errno != ENOENT) {
            return Failed(std::move(result), ReplaceStage::kExamine, errno);
        }
    }

    // Hidden and in the same directory, so that the rename stays within one
    // file system and no reader of the directory takes it for one of its files.
    result.tempPath = (result.directory == "/" ? "/." : result.directory + "/.") + base + ".XXXXXX";
    RemoveLeftovers(result.directory, "." + base + ".");
    std::string name = result.tempPath;
    UniqueFd lock;
    UniqueFd file = MakeLockedTemp(name, lock);
    if (!file.Valid()) {
        return Failed(std::move(result), ReplaceStage::kCreateTemp, errno);
    }
    result.tempPath = std::move(name);
    TempFile temp(result.tempPath);

    if (const int error = fill(file.Get()); error != 0) {
        return Failed(std::move(result), ReplaceStage::kWrite, error);
    }
    // The owner first: changing it clears set-id bits that the mode may carry.
    if (owner && ::fchown(file.Get(), owner->uid, owner->gid) != 0) {
        return Failed(std::move(result), ReplaceStage::kChown, errno);
    }
    if (::fchmod(file.Get(), mode) != 0) {
        return Failed(std::move(result), ReplaceStage::kChmod, errno);
    }
    if (::fsync(file.Get()) != 0) {
        return Failed(std::move(result), ReplaceStage::kFsync, errno);
    }
    if (file.Close() != 0) {
        return Failed(std::move(result), ReplaceStage::kClose, errno);
    }
    if (::rename(result.tempPath.c_str(), path.c_str()) != 0) {
        return Failed(std::move(result), ReplaceStage::kRename, errno);
    }
    temp.Keep();

    UniqueFd dir(::open(result.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) {
        return Failed(std::move(result), ReplaceStage::kOpenDir, errno);
    }
    if (::fsync(dir.Get()) != 0) {
        return Failed(std::move(result), ReplaceStage::kFsyncDir, errno);
    }
    return result;
}

ReplaceResult ReplaceFile(const std::string& path, std::string_view content, const ReplaceMode& mode) {
    return ReplaceFileWith(path, mode, [content](int fd) { return WriteAll(fd, content); });
}

}  // namespace yelt::common
