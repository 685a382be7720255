#include "servicectl/systemd_unit.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ylibc.h"
#include "servicectl/job_control.h"
#include "servicectl/job_error.h"

namespace yelt::servicectl {

namespace {

constexpr const char* kSystemctl = "/bin/systemctl";
constexpr std::chrono::milliseconds kPoll{20};
// Where packages and the administrator put units; /run's transient ones are
// no job's.
constexpr const char* kUnitDirs[] = {"/etc/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system"};

std::string UnitName(const std::string& job) { return job + ".service"; }

// systemctl's exit status, or -1 when it could not be run or ran past the
// runner's bound. Its output is not ours to show: the journal has the unit's.
int Systemctl(const char* verb, const char* flag, const std::string& unit) {
    constexpr int kQuiet = YLIBC_EXEC_WAIT | YLIBC_EXEC_STDIN_NULL | YLIBC_EXEC_STDOUT_NULL | YLIBC_EXEC_STDERR_NULL |
                           YLIBC_EXEC_CLOSE_FDS;
    if (flag == nullptr) {
        return YLIBCExecl(kSystemctl, kQuiet, verb, unit.c_str(), static_cast<const char*>(nullptr));
    }
    return YLIBCExecl(kSystemctl, kQuiet, verb, flag, unit.c_str(), static_cast<const char*>(nullptr));
}

bool PidOneIsSystemd() {
    struct stat st {};
    if (::stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    std::ifstream comm("/proc/1/comm");
    std::string name;
    return std::getline(comm, name) && name == "systemd";
}

// Where a path lies in a mount table (/proc/PID/mountinfo): the device of
// the file system and the path within it, of the mount that covers the path
// (the longest mount point that is a prefix of it, the last one listed when
// mounts are stacked). Empty when the table cannot be read.
struct Place {
    std::string device;
    std::string inside;
    bool operator==(const Place&) const = default;
};

// Mount points escape space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&text](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool Covers(const std::string& mountPoint, const std::string& path) {
    return mountPoint == "/" || path == mountPoint ||
           (path.compare(0, mountPoint.size(), mountPoint) == 0 && path[mountPoint.size()] == '/');
}

Place PlaceIn(const std::string& mountinfo, const std::string& path) {
    std::ifstream table(mountinfo);
    Place place;
    std::size_t longest = 0;
    bool found = false;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) {
            continue;
        }
        root = Unescape(root);
        mountPoint = Unescape(mountPoint);
        if (!Covers(mountPoint, path) || mountPoint.size() < longest) {
            continue;
        }
        longest = mountPoint.size();
        found = true;
        const std::string rest = mountPoint == "/" ? path : path.substr(mountPoint.size());
        place = Place{device, root == "/" ? rest : root + rest};
    }
    return found ? place : Place{};
}

}  // namespace

// The mount tables are compared, since /proc/1/root is PID 1's to let in (a
// server without CAP_SYS_PTRACE may not look through it).
bool MachineSeesSameFile(const std::string& path) {
    const Place own = PlaceIn("/proc/self/mountinfo", path);
    return !own.device.empty() && own == PlaceIn("/proc/1/mountinfo", path);
}

bool SystemdRunsJob(const std::string& job, const std::string& definition) {
    if (!PidOneIsSystemd() || !MachineSeesSameFile(definition)) {
        return false;
    }
    for (const char* dir : kUnitDirs) {
        struct stat st {};
        if (::stat((std::string(dir) + "/" + UnitName(job)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return true;
        }
    }
    return false;
}

bool IsUnitActive(const std::string& job) { return Systemctl("is-active", "--quiet", UnitName(job)) == 0; }

void StartUnit(const std::string& job) {
    const std::string unit = UnitName(job);
    const int status = Systemctl("enable", "--now", unit);
    if (status != 0) {
        Systemctl("disable", "--now", unit);
        throw JobError("systemctl enable --now " + unit + " failed with status " + std::to_string(status) +
                       " (see journalctl -u " + unit + ")");
    }
    // As the launcher watches a program that ends at once (a configuration
    // it refuses), so that the caller hears of it.
    const auto deadline = std::chrono::steady_clock::now() + kStartWatch;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    if (!IsUnitActive(job)) {
        Systemctl("disable", "--now", unit);
        throw JobError("exited within " + std::to_string(kStartWatch.count()) + " ms of its start (see journalctl -u " +
                       unit + ")");
    }
}

void StopUnit(const std::string& job) {
    const std::string unit = UnitName(job);
    const int status = Systemctl("disable", "--now", unit);
    if (status != 0) {
        throw JobError("systemctl disable --now " + unit + " failed with status " + std::to_string(status));
    }
}

}  // namespace yelt::servicectl
