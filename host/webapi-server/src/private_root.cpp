#include "private_root.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/error_text.h"
#include "common/unique_fd.h"
#include "common/write_all.h"
#include "package_layout.h"
#include "root_dirs.h"

namespace orvanel::host {
namespace {

namespace fs = std::filesystem;
using yelt::common::ErrorText;
using yelt::common::UniqueFd;

const fs::path kPackageRoot = ORVANEL_PACKAGE_ROOT;
// /var/packages: the fresh tmpfs goes here, so that no other package of the
// machine is seen and nothing is left on the machine's own.
const fs::path kPackagesDir = kPackageRoot.parent_path().parent_path();

std::string Failed(const std::string& what, int error) { return what + ": " + ErrorText(error); }

bool Within(const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

// The directory made when it is missing, then opened and checked with the
// package's directories in it; the open descriptor tells later whether the
// path still leads to the same directory.
std::string OpenRootDir(const fs::path& dir, UniqueFd& held) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return Failed("cannot examine " + dir.string(), errno);
        }
        std::error_code ec;
        fs::create_directories(dir.parent_path(), ec);
        if (ec) {
            return "cannot make " + dir.parent_path().string() + ": " + ec.message();
        }
        // Settings, keys and the password are kept in it: the user's alone.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return Failed("cannot make " + dir.string(), errno);
        }
    }
    held = UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.Valid()) {
        const int error = errno;
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return dir.string() + " is a symbolic link: give the directory itself";
        }
        if (error == ENOTDIR) {
            return dir.string() + " is not a directory";
        }
        return Failed("cannot open " + dir.string(), error);
    }
    // Before anything is laid out in it: the layout writes in the kept parts.
    return CheckPackageDirs(held.Get(), dir.string());
}

std::string WriteProcFile(const char* path, const std::string& text) {
    UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return Failed(std::string("cannot open ") + path, errno);
    }
    if (int error = yelt::common::WriteAll(fd.Get(), text); error != 0) {
        return Failed(std::string("cannot write ") + path, error);
    }
    return "";
}

// A normal user may make a mount namespace only inside a user namespace of
// its own, in which it is root; the maps are those of `unshare
// --map-root-user`, so files the user owns outside are root's inside and what
// is made inside is the user's outside.
std::string EnterNamespaces() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            return Failed("cannot make a private mount namespace", errno);
        }
        return "";
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        const int error = errno;
        std::string message = Failed("cannot make a user namespace", error);
        if (error == EPERM || error == ENOSPC) {
            message +=
                " (this machine allows none to a normal user: run as root, or allow them with sysctl "
                "kernel.unprivileged_userns_clone=1 and user.max_user_namespaces)";
        }
        return message;
    }
    // setgroups must be refused before an unprivileged process may write the
    // group map.
    std::string error = WriteProcFile("/proc/self/setgroups", "deny");
    if (error.empty()) {
        error = WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
    }
    if (error.empty()) {
        error = WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    }
    return error;
}

std::string MakeDir(const fs::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return Failed("cannot make " + path.string(), errno);
    }
    return "";
}

std::string MountTmpfs(const fs::path& where) {
    if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        return Failed("cannot mount a tmpfs on " + where.string(), errno);
    }
    return "";
}

// The fresh tmpfs that the package root is bound in goes on /var/packages,
// whose mount point root makes when the machine has none (an empty directory
// is then the only trace left outside). A normal user, root only in its own
// namespace, cannot make a directory in the machine's /var, so where
// /var/packages is missing the tmpfs goes on /var itself, which hides the rest
// of /var inside; /var/tmp and the usual links into /run are made again for
// the programs that expect them.
std::string MountPackagesTmpfs() {
    struct stat st {};
    const bool havePackagesDir = ::stat(kPackagesDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (havePackagesDir || MakeDir(kPackagesDir, 0755).empty()) {
        return MountTmpfs(kPackagesDir);
    }
    const fs::path var = kPackagesDir.parent_path();
    std::string error = MountTmpfs(var);
    if (!error.empty()) {
        return error;
    }
    for (const std::string& made : {MakeDir(kPackagesDir, 0755), MakeDir(var / "tmp", 01777)}) {
        if (!made.empty()) {
            return made;
        }
    }
    if (::chmod((var / "tmp").c_str(), 01777) != 0) {
        return Failed("cannot set the mode of " + (var / "tmp").string(), errno);
    }
    std::error_code ec;
    fs::create_directory_symlink("/run", var / "run", ec);
    fs::create_directory_symlink("/run/lock", var / "lock", ec);
    return MountTmpfs(kPackagesDir);
}

// The directory checked before is opened again inside the new namespace: a
// bind mount takes its source from the caller's own namespace only. It is
// held open across the tmpfs mount, which may cover the path it was found by
// (a directory under /var).
std::string ReopenRootDir(const fs::path& dir, const UniqueFd& checked, UniqueFd& reopened) {
    reopened = UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat before {};
    struct stat now {};
    if (!reopened.Valid() || ::fstat(reopened.Get(), &now) != 0 || ::fstat(checked.Get(), &before) != 0 ||
        now.st_dev != before.st_dev || now.st_ino != before.st_ino) {
        return dir.string() + " was replaced while the package was laid out in it";
    }
    return "";
}

std::string MountRoot(const fs::path& dirPath, const UniqueFd& checked) {
    // Nothing mounted from here on reaches the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failed("cannot make the mounts private", errno);
    }
    UniqueFd dir;
    std::string error = ReopenRootDir(dirPath, checked, dir);
    if (!error.empty()) {
        return error;
    }
    error = MountPackagesTmpfs();
    if (!error.empty()) {
        return error;
    }
    for (fs::path path = kPackagesDir; const fs::path& part : kPackageRoot.lexically_relative(kPackagesDir)) {
        path /= part;
        if (error = MakeDir(path, 0755); !error.empty()) {
            return error;
        }
    }
    const std::string source = "/proc/self/fd/" + std::to_string(dir.Get());
    if (::mount(source.c_str(), kPackageRoot.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Failed("cannot bind the root on " + kPackageRoot.string(), errno);
    }
    return "";
}

}  // namespace

fs::path RunningPackageTree() {
    std::error_code ec;
    const fs::path program = fs::canonical("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    return program.parent_path().parent_path();
}

std::string EnterPrivateRoot(const fs::path& dirGiven, const fs::path& packageTreeGiven) {
    std::error_code ec;
    const fs::path packageTree = fs::weakly_canonical(packageTreeGiven, ec);
    if (ec || !fs::is_directory(packageTree / "lib") || !fs::is_directory(packageTree / "service")) {
        return packageTreeGiven.string() +
               " holds no installed package (lib/ and service/): run the program that cmake --install laid out";
    }
    // A trailing slash would make the symbolic link checks follow the link.
    fs::path dir = fs::absolute(dirGiven, ec).lexically_normal();
    if (ec || dirGiven.empty()) {
        return "no directory given for the package root";
    }
    if (!dir.has_filename()) {
        dir = dir.parent_path();
    }
    // Checked before the directory is made, so that a refused one is not
    // left behind, and again once its links can be resolved.
    const auto apart = [&packageTree, &dir](const fs::path& resolved) -> std::string {
        if (Within(resolved, packageTree) || Within(packageTree, resolved)) {
            return dir.string() + " and the installed package " + packageTree.string() +
                   " lie one inside the other: give a directory apart from it";
        }
        return "";
    };
    std::string error = apart(fs::weakly_canonical(dir, ec));
    if (!error.empty()) {
        return error;
    }
    UniqueFd held;
    if (error = OpenRootDir(dir, held); !error.empty()) {
        return error;
    }
    const fs::path canonicalDir = fs::canonical(dir, ec);
    if (ec) {
        return "cannot resolve " + dir.string() + ": " + ec.message();
    }
    if (error = apart(canonicalDir); !error.empty()) {
        return error;
    }
    if (error = LayOutPackage(packageTree, canonicalDir); !error.empty()) {
        return error;
    }
    if (error = EnterNamespaces(); !error.empty()) {
        return error;
    }
    return MountRoot(canonicalDir, held);
}

}  // namespace orvanel::host
