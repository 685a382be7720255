#include "root_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "common/error_text.h"
#include "common/unique_fd.h"

namespace orvanel::host {
namespace {

using yelt::common::ErrorText;
using yelt::common::UniqueFd;

// The kept parts of the root: what is below them is the running package's,
// never replaced by a start, so every directory there is checked.
constexpr const char* kKeptTops[] = {"var", "service/conf"};

// Deeper than anything the package makes; a tree past it is refused rather
// than left partly unchecked.
constexpr int kMaxDepth = 32;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The installed package's client runs as this system user and owns the
// directories it writes (var/run, var/spool/client); a server run as root
// takes them. That user can make its own files there, never one of the
// server's settings or keys (service/conf stays root's).
constexpr const char* kClientUser = "orvanel";

bool ClientOwns(const struct stat& st, const std::string& shown) {
    const auto endsWith = [&shown](std::string_view tail) {
        return shown.size() >= tail.size() && shown.compare(shown.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (::geteuid() != 0 || !(endsWith("/var/run") || endsWith("/var/spool/client"))) {
        return false;
    }
    const passwd* user = ::getpwnam(kClientUser);
    return user != nullptr && user->pw_uid == st.st_uid;
}

// Whether another user could change what is in the directory.
std::string Judge(const struct stat& st, const std::string& shown) {
    if (!S_ISDIR(st.st_mode)) {
        return shown + " is not a directory";
    }
    if (st.st_uid != ::geteuid() && !ClientOwns(st, shown)) {
        return shown + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " +
               std::to_string(::geteuid()) + "): chown it to this user, or run as its owner";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return shown + " is writable by group or others (mode " + Octal(st.st_mode) +
               "): make it its owner's alone (chmod go-w " + shown + ")";
    }
    return "";
}

// One directory below `parent`, opened without following a link and judged;
// `missing` when nothing is at the name.
std::string OpenDir(int parent, const char* name, const std::string& shown, UniqueFd& opened, bool& missing) {
    missing = false;
    opened = UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.Valid()) {
        const int error = errno;
        struct stat st {};
        if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                missing = true;
                return "";
            }
            return "cannot examine " + shown + ": " + ErrorText(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            return shown +
                   " is a symbolic link: the package's directories are never followed through a link (put the "
                   "directory itself there)";
        }
        if (!S_ISDIR(st.st_mode)) {
            return shown + " is not a directory";
        }
        return "cannot open " + shown + ": " + ErrorText(error);
    }
    struct stat st {};
    if (::fstat(opened.Get(), &st) != 0) {
        return "cannot examine " + shown + ": " + ErrorText(errno);
    }
    return Judge(st, shown);
}

// Every directory below `dir`; links are not followed, so a link here leads
// nowhere that is checked or used as one of the package's directories.
std::string CheckTree(int dir, const std::string& shown, int depth) {
    UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, DirCloser> entries(listing.Valid() ? ::fdopendir(listing.Get()) : nullptr);
    if (!entries) {
        return "cannot read " + shown + ": " + ErrorText(errno);
    }
    listing.Release();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries.get());
        if (entry == nullptr) {
            return errno == 0 ? "" : "cannot read " + shown + ": " + ErrorText(errno);
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) {
            continue;
        }
        const std::string inner = shown + "/" + std::string(name);
        struct stat st {};
        if (::fstatat(::dirfd(entries.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            continue;  // gone since it was listed, or no directory
        }
        if (depth >= kMaxDepth) {
            return inner + " lies more than " + std::to_string(kMaxDepth) + " directories deep";
        }
        UniqueFd child;
        bool missing = false;
        std::string error = OpenDir(::dirfd(entries.get()), entry->d_name, inner, child, missing);
        if (error.empty() && !missing) {
            error = CheckTree(child.Get(), inner, depth + 1);
        }
        if (!error.empty()) {
            return error;
        }
    }
}

// The directory at `relative` below the root, walked a name at a time; not
// valid, with no message, when it or a directory on its way is missing.
std::string Walk(int root, const std::string& shownRoot, std::string_view relative, UniqueFd& opened) {
    UniqueFd at;
    int parent = root;
    std::string shown = shownRoot;
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        shown += "/" + name;
        bool missing = false;
        UniqueFd next;
        if (std::string error = OpenDir(parent, name.c_str(), shown, next, missing); !error.empty()) {
            return error;
        }
        if (missing) {
            opened.Reset();
            return "";
        }
        at = std::move(next);
        parent = at.Get();
    }
    opened = std::move(at);
    return "";
}

}  // namespace

std::string CheckPackageDirs(int root, const std::string& shownRoot) {
    struct stat st {};
    if (::fstat(root, &st) != 0) {
        return "cannot examine " + shownRoot + ": " + ErrorText(errno);
    }
    if (std::string error = Judge(st, shownRoot); !error.empty()) {
        return error;
    }
    UniqueFd dir;
    for (const char* relative : kPackageDirs) {
        if (std::string error = Walk(root, shownRoot, relative, dir); !error.empty()) {
            return error;
        }
    }
    for (const char* top : kKeptTops) {
        std::string error = Walk(root, shownRoot, top, dir);
        if (error.empty() && dir.Valid()) {
            error = CheckTree(dir.Get(), shownRoot + "/" + top, 1);
        }
        if (!error.empty()) {
            return error;
        }
    }
    return "";
}

std::string CheckPackageDirs(const std::string& packageRoot) {
    const UniqueFd root(::open(packageRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        return "cannot open the package root " + packageRoot + ": " + ErrorText(errno);
    }
    return CheckPackageDirs(root.Get(), packageRoot);
}

}  // namespace orvanel::host
