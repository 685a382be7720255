#include "servicectl/job_control.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "servicectl/job_definition.h"
#include "servicectl/job_error.h"
#include "servicectl/job_lock.h"
#include "servicectl/job_name.h"
#include "servicectl/job_paths.h"
#include "servicectl/kept_pid_file.h"
#include "servicectl/launcher.h"
#include "servicectl/pid_file.h"
#include "servicectl/proc_stat.h"
#include "servicectl/run_identity.h"
#include "servicectl/systemd_unit.h"

namespace yelt::servicectl {

namespace {

constexpr std::chrono::milliseconds kPoll{20};

void RequireSafeName(const std::string& job) {
    if (!IsSafeJobName(job)) {
        throw JobError("invalid job name");
    }
}

// The record of the running job, or nullopt when the pid file is missing or
// names no live process that started at the recorded time.
std::optional<PidRecord> RunningRecord(const JobPaths& paths) {
    std::optional<PidRecord> record = ReadPidFile(paths.pidFile);
    if (record && IsLiveProcess(record->pid, record->startTime)) {
        return record;
    }
    return std::nullopt;
}

// The job was made leader of its own process group; members that left the
// group themselves are out of reach.
bool JobAlive(const PidRecord& record) {
    return IsLiveProcess(record.pid, record.startTime) || GroupHasLiveMember(record.pid);
}

bool WaitForEnd(const PidRecord& record, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (JobAlive(record)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

void SignalJob(const PidRecord& record, int sig) {
    if (::kill(-record.pid, sig) == 0) {
        return;
    }
    int groupError = errno;
    // The group is gone but the leader may have moved to another group.
    if (groupError == ESRCH && IsLiveProcess(record.pid, record.startTime) && ::kill(record.pid, sig) != 0) {
        ThrowErrno(std::string("cannot send SIG") + sigabbrev_np(sig) + " to pid " + std::to_string(record.pid), errno);
    }
    if (groupError == EPERM) {
        ThrowErrno(
            std::string("cannot send SIG") + sigabbrev_np(sig) + " to process group " + std::to_string(record.pid),
            groupError);
    }
}

// After a failed exec the recorded process has ended or is ending, so a pid
// file that cannot be removed is merely stale; the cause of the failure is
// what the caller is told.
void DiscardPidFile(const std::string& pidFile) noexcept {
    try {
        RemovePidFile(pidFile);
    } catch (const JobError&) {
    }
}

}  // namespace

bool IsJobRunning(const std::string& job) {
    RequireSafeName(job);
    std::optional<JobPaths> paths = LocateJob(job);
    if (!paths) {
        return false;
    }
    if (paths->defined && SystemdRunsJob(job, paths->definition)) {
        return IsUnitActive(job);
    }
    std::optional<PidRecord> record = ReadKeptPidFile(paths->pidFile, paths->runDir);
    return record && IsLiveProcess(record->pid, record->startTime);
}

void StartJob(const std::string& job) {
    RequireSafeName(job);
    std::optional<JobPaths> located = LocateJob(job);
    if (!located || !located->defined) {
        throw JobError("no job definition");
    }
    if (SystemdRunsJob(job, located->definition)) {
        StartUnit(job);
        return;
    }
    const JobPaths& paths = *located;
    JobDefinition def = LoadJobDefinition(paths.definition);
    RunIdentity identity = ResolveIdentity(def.user, ::geteuid());

    MakeDirectories(paths.runDir);
    MakeDirectories(paths.logDir);
    JobLock lock(paths.lockFile);
    if (RunningRecord(paths)) {
        return;
    }
    // The job's process waits for the go-ahead until its pid file is in place:
    // a start that fails or is killed at any moment leaves no running job
    // that a stop cannot find.
    HeldJob held = LaunchHeld(def, identity, paths.logFile);
    pid_t pid = held.Pid();
    std::optional<ProcStat> st = ReadProcStat(pid);
    if (!st || st->state == 'Z' || st->state == 'X') {
        throw JobError("cannot start " + def.command + ": its process ended before exec");
    }
    PidRecord record{pid, st->startTime};
    WritePidFile(paths.pidFile, record);
    try {
        held.Release();
    } catch (...) {
        DiscardPidFile(paths.pidFile);
        throw;
    }

    auto deadline = std::chrono::steady_clock::now() + kStartWatch;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!IsLiveProcess(pid, record.startTime)) {
            RemovePidFile(paths.pidFile);
            throw JobError("exited within " + std::to_string(kStartWatch.count()) + " ms of its start (see " +
                           paths.logFile + ")");
        }
        std::this_thread::sleep_for(kPoll);
    }
}

void StopJob(const std::string& job) {
    RequireSafeName(job);
    std::optional<JobPaths> located = LocateJob(job);
    if (!located) {
        return;
    }
    if (located->defined && SystemdRunsJob(job, located->definition)) {
        StopUnit(job);
        return;
    }
    const JobPaths& paths = *located;
    MakeDirectories(paths.runDir);
    JobLock lock(paths.lockFile);
    std::optional<PidRecord> record = RunningRecord(paths);
    if (record) {
        SignalJob(*record, SIGTERM);
        if (!WaitForEnd(*record, kTermWait)) {
            SignalJob(*record, SIGKILL);
            if (!WaitForEnd(*record, kKillWait)) {
                throw JobError("still running " + std::to_string(kKillWait.count()) + " ms after SIGKILL");
            }
        }
    }
    RemovePidFile(paths.pidFile);
}

}  // namespace yelt::servicectl
