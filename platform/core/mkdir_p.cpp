#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "core/raise_error.h"

namespace yelt::core {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path and each of its ancestors, outermost first, without repeated or
// trailing slashes: "a//b/" gives "a", "a/b".
std::vector<std::string> Prefixes(const std::string& path) {
    std::vector<std::string> prefixes;
    std::string current = path[0] == '/' ? "/" : "";
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') {
            ++at;
        }
        const auto end = path.find('/', at);
        const std::size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > at) {
            if (!current.empty() && current.back() != '/') {
                current.push_back('/');
            }
            current.append(path, at, stop - at);
            prefixes.push_back(current);
        }
        at = stop;
    }
    if (prefixes.empty()) {
        prefixes.push_back(current);  // "/" alone
    }
    return prefixes;
}

int MakeDirectories(const std::string& path, bool failIfExists, uid_t uid, gid_t gid, mode_t mode) {
    const auto prefixes = Prefixes(path);
    std::vector<std::string> made;
    for (const auto& prefix : prefixes) {
        // Made with owner access first, so that its own children can be made in it
        // whatever `mode` says; the mode is given once all are made.
        if (::mkdir(prefix.c_str(), mode | S_IRWXU) == 0) {
            made.push_back(prefix);
            continue;
        }
        const int err = errno;
        if (err != EEXIST) {
            YELT_CORE_RAISE(err);
            return -1;
        }
        if (!IsDirectory(prefix)) {
            YELT_CORE_RAISE(ENOTDIR);
            return -1;
        }
        if (&prefix == &prefixes.back() && failIfExists) {
            YELT_CORE_RAISE(EEXIST);
            return -1;
        }
    }
    // Deepest first, so that a parent's mode never stands in the way of its child.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) && ::chown(it->c_str(), uid, gid) != 0) {
            YELT_CORE_RAISE(errno);
            return -1;
        }
        // chmod after mkdir, so that the umask does not cut the mode.
        if (::chmod(it->c_str(), mode) != 0) {
            YELT_CORE_RAISE(errno);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int MkdirP(const char* path, int failIfExists, int flags, int uid, int gid, int mode) {
    if (path == nullptr || *path == '\0' || flags != 0 || uid < -1 || gid < -1 || mode < 0 || mode > 07777) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    try {
        return MakeDirectories(path, failIfExists != 0, static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                               static_cast<mode_t>(mode));
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return -1;
    }
}

}  // namespace yelt::core
