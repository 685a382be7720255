#include "package_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/atomic_file.h"
#include "common/error_text.h"
#include "common/read_all.h"
#include "common/regular_file.h"
#include "common/write_all.h"

namespace orvanel::host {
namespace {

namespace fs = std::filesystem;
using yelt::common::ErrorText;

// What the layout makes is writable by its owner alone, whatever the build
// tree's modes (an install under umask 002, say), so that the root passes
// the server's own check of its directories.
mode_t OwnerWrites(mode_t mode) { return mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH); }

// What is at a path of the root, never through a link: 0 when nothing is.
mode_t KindAt(const fs::path& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = "cannot examine " + path.string() + ": " + ErrorText(errno);
        }
        return 0;
    }
    return st.st_mode & S_IFMT;
}

// A directory of the package: made when missing, with the build's mode for the
// parts that the build owns. Whatever else stands at its path in those parts
// goes; in a kept part it is the user's and stops the start.
std::string LayDirectory(const fs::path& to, mode_t mode, bool kept) {
    std::string error;
    mode_t kind = KindAt(to, error);
    if (!error.empty()) {
        return error;
    }
    if (kind == S_IFDIR) {
        if (!kept && ::chmod(to.c_str(), mode) != 0) {
            return "cannot set the mode of " + to.string() + ": " + ErrorText(errno);
        }
        return "";
    }
    if (kind != 0) {
        if (kept) {
            return to.string() + " is in the way of the package's directory: it is not a directory";
        }
        std::error_code ec;
        fs::remove(to, ec);
        if (ec) {
            return "cannot remove " + to.string() + ": " + ec.message();
        }
    }
    // The mode is set apart from mkdir, which the umask would narrow.
    if (::mkdir(to.c_str(), 0700) != 0) {
        return "cannot make " + to.string() + ": " + ErrorText(errno);
    }
    if (::chmod(to.c_str(), mode) != 0) {
        return "cannot set the mode of " + to.string() + ": " + ErrorText(errno);
    }
    return "";
}

std::string LayFile(const fs::path& from, const fs::path& to) {
    yelt::common::RegularFile source = yelt::common::OpenRegularFile(from, yelt::common::Links::kRefuse);
    if (!source.Ok()) {
        return from.string() + ": " + source.cause;
    }
    yelt::common::ReplaceMode mode;
    mode.mode = OwnerWrites(source.info.st_mode & 07777);
    const int in = source.fd.Get();
    const yelt::common::ReplaceResult r = yelt::common::ReplaceFileWith(to, mode, [in](int out) {
        return yelt::common::ReadPieces(in,
                                        [out](std::string_view piece) { return yelt::common::WriteAll(out, piece); });
    });
    if (!r.Ok()) {
        return "cannot lay out " + to.string() + ": " + yelt::common::DescribeFailure(r);
    }
    return "";
}

// A link of the package (a library's versioned name, say) made beside its
// place and renamed over it, so that the old one is there until the new one is.
std::string LayLink(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    if (ec) {
        return "cannot read the link " + from.string() + ": " + ec.message();
    }
    const fs::path temp = to.parent_path() / ("." + to.filename().string() + ".new" + std::to_string(::getpid()));
    fs::remove(temp, ec);
    fs::create_symlink(target, temp, ec);
    if (ec) {
        return "cannot make the link " + temp.string() + ": " + ec.message();
    }
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        const int error = errno;
        fs::remove(temp, ec);
        return "cannot rename " + temp.string() + " into place: " + ErrorText(error);
    }
    return "";
}

std::string LayEntry(const fs::directory_entry& entry, const fs::path& relative, const fs::path& root) {
    const fs::path to = root / relative;
    const bool kept = IsKeptPart(relative);
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) {
        return "cannot examine " + entry.path().string() + ": " + ErrorText(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return LayDirectory(to, OwnerWrites(st.st_mode & 07777), kept);
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return "";  // nothing of the package is a device, socket or FIFO
    }
    if (kept) {
        std::string error;
        if (KindAt(to, error) != 0 || !error.empty()) {
            return error;  // the package's own file, or something the user put there
        }
    }
    return S_ISREG(st.st_mode) ? LayFile(entry.path(), to) : LayLink(entry.path(), to);
}

}  // namespace

bool IsKeptPart(const fs::path& relative) {
    auto part = relative.begin();
    if (part == relative.end()) {
        return false;
    }
    if (*part == "var") {
        return true;
    }
    return *part == "service" && ++part != relative.end() && *part == "conf";
}

std::string LayOutPackage(const fs::path& packageTree, const fs::path& root) {
    std::error_code ec;
    // A directory comes before what is in it, so every path below the root is
    // laid on directories that this walk has already checked.
    fs::recursive_directory_iterator it(packageTree, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(packageTree);
        std::string error = LayEntry(*it, relative, root);
        if (!error.empty()) {
            return error;
        }
    }
    if (ec) {
        return "cannot read the package at " + packageTree.string() + ": " + ec.message();
    }
    return "";
}

}  // namespace orvanel::host
