/*
 * Tests that status, stop and start are not misled by what lies at a job's pid path. The table
 * tests put something there, expect status 0 and a stop that succeeds and clears the path, then
 * put it back and expect a start to run exactly one process. Several records name the test process
 * itself, so a wrong match would show as a running job or get the test signalled. The last test
 * lets a job end by itself.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/servicectl.h"
#include "servicectl/proc_stat.h"
#include "servicectl/tests/job_support.h"

namespace {

using namespace yelt::servicectl::testing;

// The child has exited and been reaped, so its pid names no process unless the kernel hands the
// number out again.
pid_t DeadPid() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Pid files that name no running job: none of them may be taken for the job,
// and stopping must not signal the process that they name.
TEST_F(JobTest, StalePidFilesAreNotRunningJobs) {
    // This pid with this start time would be a live record; the cases spoil one or the other. If
    // the start time is 5000, the reused-pid case writes 5001.
    unsigned long long ownStart = yelt::servicectl::ReadProcStat(::getpid())->startTime;
    const struct {
        const char* what;
        std::string text;
    } kCases[] = {
        {"dead pid", std::to_string(DeadPid()) + " " + std::to_string(ownStart) + "\n"},
        {"pid reused by a process started at another time",
         std::to_string(::getpid()) + " " + std::to_string(ownStart + 1) + "\n"},
        {"pid without start time", std::to_string(::getpid()) + "\n"},
        {"garbage", "not a pid\n"},
        {"empty", ""},
    };
    Define("stale", "command=/bin/sleep\narg=" + Mark(301) + "\n");
    Started("stale");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteFile(PidFile("stale"), c.text);
        EXPECT_EQ(YLIBServicectlIsJobRunning("stale", 0), 0);
        EXPECT_EQ(YLIBServicectlJobStop("stale"), 0);
        EXPECT_FALSE(Exists(PidFile("stale")));

        // The stop above removed the file, so the start needs its own copy to meet.
        WriteFile(PidFile("stale"), c.text);
        ASSERT_EQ(YLIBServicectlJobStart("stale"), 0) << "a stale pid file does not block a start";
        EXPECT_EQ(YLIBServicectlIsJobRunning("stale", 0), 1);
        EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(301)}), 1);
        EXPECT_EQ(YLIBServicectlJobStop("stale"), 0);
    }
}

// Something other than a regular file at the pid path names no running job:
// a FIFO is not waited on for a writer, and a link is not followed to a
// record that another file holds.
TEST_F(JobTest, PidPathThatIsNoRegularFileIsNoRunningJob) {
    unsigned long long ownStart = yelt::servicectl::ReadProcStat(::getpid())->startTime;
    const std::string record = kPackageRoot + "/var/run/record";
    const struct {
        const char* what;
        // Returns void because ASSERT_EQ in the FIFO case needs it; a failure there leaves only
        // the lambda, not the test.
        void (*make)(const std::string& pidFile, const std::string& record);
    } kCases[] = {
        {"FIFO", [](const std::string& pidFile, const std::string&) { ASSERT_EQ(::mkfifo(pidFile.c_str(), 0644), 0); }},
        {"link to a live record", [](const std::string& pidFile,
                                     const std::string& record) { std::filesystem::create_symlink(record, pidFile); }},
    };
    Define("odd", "command=/bin/sleep\narg=" + Mark(302) + "\n");
    Started("odd");
    // A true record of the test process: if the link were followed, the status would be 1.
    WriteFile(record, std::to_string(::getpid()) + " " + std::to_string(ownStart) + "\n");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        c.make(PidFile("odd"), record);
        EXPECT_EQ(YLIBServicectlIsJobRunning("odd", 0), 0);
        EXPECT_EQ(YLIBServicectlJobStop("odd"), 0);
        EXPECT_FALSE(Exists(PidFile("odd")));

        // Works only once the stop has cleared the path: mkfifo and create_symlink both fail on an
        // existing name.
        c.make(PidFile("odd"), record);
        ASSERT_EQ(YLIBServicectlJobStart("odd"), 0) << "what is at the pid path does not block a start";
        EXPECT_EQ(YLIBServicectlIsJobRunning("odd", 0), 1);
        EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(302)}), 1);
        EXPECT_EQ(YLIBServicectlJobStop("odd"), 0);
    }
}

TEST_F(JobTest, ExitedJobIsNotRunning) {
    std::string script = WriteScript("short.sh", "exec /bin/sleep 0.6\n");
    Define("short", "command=" + script + "\n");
    ASSERT_EQ(YLIBServicectlJobStart("short"), 0);
    // The script execs sleep, so the job's process lasts about 0.6 s: this check must fall within
    // that time, and the 1.2 s pause after it must outlast it.
    EXPECT_EQ(YLIBServicectlIsJobRunning("short", 0), 1);
    ::usleep(1200 * 1000);
    EXPECT_EQ(YLIBServicectlIsJobRunning("short", 0), 0) << "an exited job (a zombie as well) is not running";
    EXPECT_EQ(YLIBServicectlJobStop("short"), 0);
}

}  // namespace
