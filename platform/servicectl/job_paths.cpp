#include "servicectl/job_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "common/file_stamp.h"
#include "servicectl/job_error.h"

namespace yelt::servicectl {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ListPackageRoots() {
    std::vector<std::string> roots;
    std::error_code ec;
    std::filesystem::directory_iterator it(kPackagesDir, ec);
    if (ec) {
        return roots;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') {
            roots.push_back(std::string(kPackagesDir) + "/" + name + "/target");
        }
    }
    std::sort(roots.begin(), roots.end());
    return roots;
}

// The last listing of the packages' directory, with the directory's stamp
// when it was made: every call looks for a job, and a package comes or goes
// far less often. A package added or removed changes the directory's stamp;
// what lies inside each package is looked at on every call.
struct KeptRoots {
    std::mutex mutex;
    std::optional<common::FileStamp> stamp;
    std::vector<std::string> roots;
};

std::vector<std::string> PackageRoots() {
    static KeptRoots kept;
    const struct timespec start = common::ReadStart();
    struct stat info {};
    if (::stat(kPackagesDir, &info) != 0) {
        return ListPackageRoots();
    }
    const common::FileStamp stamp = common::FileStamp::Of(info);
    {
        std::lock_guard lock(kept.mutex);
        if (kept.stamp == stamp) {
            return kept.roots;
        }
    }
    // Listed after the stamp was taken: a change meanwhile carries another
    // stamp, so the next call lists again.
    std::vector<std::string> roots = ListPackageRoots();
    if (common::Settled(stamp, start)) {
        std::lock_guard lock(kept.mutex);
        kept.stamp = stamp;
        kept.roots = roots;
    }
    return roots;
}

std::optional<JobPaths> OnlyOne(const std::vector<JobPaths>& found, const std::string& job, const char* what) {
    if (found.empty()) {
        return std::nullopt;
    }
    if (found.size() > 1) {
        throw JobError(std::string(what) + " in more than one package: " + found[0].packageRoot + " and " +
                       found[1].packageRoot + " (job " + job + ")");
    }
    return found.front();
}

}  // namespace

JobPaths PathsFor(const std::string& packageRoot, const std::string& job) {
    JobPaths p;
    p.packageRoot = packageRoot;
    p.definition = packageRoot + "/service/jobs/" + job + ".job";
    p.runDir = packageRoot + "/var/run";
    p.logDir = packageRoot + "/var/log";
    p.pidFile = p.runDir + "/" + job + ".pid";
    p.lockFile = p.runDir + "/" + job + ".lock";
    p.logFile = p.logDir + "/" + job + ".log";
    return p;
}

std::optional<JobPaths> LocateJob(const std::string& job) {
    std::vector<JobPaths> defined;
    std::vector<JobPaths> withPidFile;
    for (const std::string& root : PackageRoots()) {
        JobPaths p = PathsFor(root, job);
        if (IsRegularFile(p.definition)) {
            p.defined = true;
            defined.push_back(p);
        } else if (IsRegularFile(p.pidFile)) {
            withPidFile.push_back(p);
        }
    }
    if (auto p = OnlyOne(defined, job, "defined")) {
        return p;
    }
    return OnlyOne(withPidFile, job, "pid file");
}

void MakeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        throw JobError("cannot make directory " + path + ": " + ec.message());
    }
}

}  // namespace yelt::servicectl
