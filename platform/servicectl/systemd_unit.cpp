#include "servicectl/systemd_unit.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/ylibc.h"
#include "servicectl/job_control.h"
#include "servicectl/job_error.h"
#include "servicectl/machine_view.h"
#include "servicectl/unit_bus.h"

namespace yelt::servicectl {

namespace {

constexpr const char* kSystemctl = "/bin/systemctl";
constexpr std::chrono::milliseconds kPoll{20};
// Where packages and the administrator put units; /run's transient ones are
// no job's.
constexpr const char* kUnitDirs[] = {"/etc/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system"};
// The states in which `systemctl is-active` answers 0, so that the bus's
// answer means what systemctl's did: a unit that is starting, or waiting to
// be restarted ("activating"), is not running.
constexpr const char* kRunningStates[] = {"active", "reloading", "refreshing"};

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

bool UnitInstalled(const std::string& job) {
    for (const char* dir : kUnitDirs) {
        struct stat st {};
        if (::stat((std::string(dir) + "/" + UnitName(job)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return true;
        }
    }
    return false;
}

bool IsRunningState(const std::string& activeState) {
    return std::find(std::begin(kRunningStates), std::end(kRunningStates), activeState) != std::end(kRunningStates);
}

}  // namespace

// PID 1 and the units are looked at for every question (a stat or two, and
// /proc/1/comm); what the mount tables say of the definition is kept until
// a table changes.
bool SystemdRunsJob(const std::string& job, const std::string& definition) {
    return PidOneIsSystemd() && UnitInstalled(job) && MachineSeesSameFile(definition);
}

bool IsUnitActive(const std::string& job) {
    const std::string unit = UnitName(job);
    if (const std::optional<std::string> state = UnitActiveStateOverBus(unit)) {
        return IsRunningState(*state);
    }
    return Systemctl("is-active", "--quiet", unit) == 0;
}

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
