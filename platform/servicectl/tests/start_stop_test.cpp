/*
 * Tests the normal life of a job, from start through status to stop, against the real processes.
 * The tests take the pid from the job's pid file and compare it with what /proc and the process
 * calls report: session, descriptors, user and groups. A repeated start has to keep the same
 * process, and a repeated stop has to succeed. The last test removes the definition under a
 * running job.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/servicectl.h"
#include "servicectl/tests/job_support.h"

namespace {

using namespace yelt::servicectl::testing;

// Returns the descriptor numbers as text, sorted because a directory is listed in no fixed order.
// The order is that of text, so "10" would come before "2". Throws if the process is gone.
std::vector<std::string> OpenDescriptors(pid_t pid) {
    std::vector<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        fds.push_back(entry.path().filename());
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string LinkOf(pid_t pid, int fd) {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

TEST_F(JobTest, StartRunStartAgainStop) {
    Define("sleeper", "command=/bin/sleep\narg=" + Mark(101) + "\n");
    Started("sleeper");
    EXPECT_EQ(YLIBServicectlIsJobRunning("sleeper", 0), 0);

    ASSERT_EQ(YLIBServicectlJobStart("sleeper"), 0);
    EXPECT_EQ(YLIBServicectlIsJobRunning("sleeper", 0), 1);
    std::optional<pid_t> pid = PidOf("sleeper");
    ASSERT_TRUE(pid);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(101)}), 1);

    // The pid shows that the first process was not replaced, and the count that no second one was
    // added.
    EXPECT_EQ(YLIBServicectlJobStart("sleeper"), 0);
    EXPECT_EQ(PidOf("sleeper"), pid) << "a running job is not started twice";
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(101)}), 1);

    EXPECT_EQ(YLIBServicectlJobStop("sleeper"), 0);
    EXPECT_EQ(YLIBServicectlIsJobRunning("sleeper", 0), 0);
    EXPECT_FALSE(Exists(PidFile("sleeper")));
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(101)}), 0);
    EXPECT_EQ(YLIBServicectlJobStop("sleeper"), 0) << "stopping a stopped job succeeds";
}

TEST_F(JobTest, JobIsDetachedWithItsOwnStreamsAndEnvironment) {
    // The script reports what it was given, then execs sleep, which keeps the pid and the open
    // descriptors for the checks below.
    std::string script = WriteScript("report.sh",
                                     "echo \"out $1 $PWD HOME=$HOME MODE=$MODE LEAK=$LEAK_FROM_CALLER\"\n"
                                     "echo err >&2\n"
                                     "exec /bin/sleep " +
                                         Mark(102) + "\n");
    // The value "first arg" has to arrive as one argument: split at the space, $1 would be "first"
    // and the log would read "out first /tmp".
    Define("report", "command=" + script + "\narg=first arg\nworkdir=/tmp\nenv=MODE=on\n");
    Started("report");
    ::setenv("LEAK_FROM_CALLER", "yes", 1);
    // A descriptor that the caller forgot to mark close-on-exec.
    int leaky = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // Earlier content shows whether the start appends to the log or truncates it.
    WriteFile(LogFile("report"), "earlier line\n");

    // The result is checked only after the cleanup, since a failed ASSERT returns at once and
    // would leave the descriptor open and the variable set.
    int rc = YLIBServicectlJobStart("report");
    ::close(leaky);
    ::unsetenv("LEAK_FROM_CALLER");
    ASSERT_EQ(rc, 0);
    std::optional<pid_t> pid = PidOf("report");
    ASSERT_TRUE(pid);

    // For a living child waitpid with WNOHANG would return 0; -1 with ECHILD means that the
    // process is no child of the caller.
    EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "the job is not the caller's child";
    EXPECT_EQ(::getsid(*pid), *pid) << "the job leads its own session";
    EXPECT_EQ(::getpgid(*pid), *pid);
    // The descriptor left open by the caller would show up here as a fourth entry.
    EXPECT_EQ(OpenDescriptors(*pid), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(LinkOf(*pid, 0), "/dev/null");
    EXPECT_EQ(LinkOf(*pid, 1), LogFile("report"));
    EXPECT_EQ(LinkOf(*pid, 2), LogFile("report"));

    std::string log = ReadFile(LogFile("report"));
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u) << "the log is appended to";
    EXPECT_NE(log.find("out first arg /tmp HOME="), std::string::npos) << log;
    // The newline right after "LEAK=" proves the value empty; an inherited variable would give
    // "LEAK=yes".
    EXPECT_NE(log.find("MODE=on LEAK=\n"), std::string::npos) << log;
    EXPECT_NE(log.find("err\n"), std::string::npos) << log;

    std::string pidText = ReadFile(PidFile("report"));
    // The space ends the number, so that pid 123 does not match a record of 1234.
    EXPECT_EQ(pidText.rfind(std::to_string(*pid) + " ", 0), 0u) << pidText;
}

TEST_F(JobTest, RunsAsTheDefinitionsUser) {
    if (!IsRealRoot()) {
        GTEST_SKIP() << "switching users needs real root";
    }
    Define("as-nobody", "command=/bin/sleep\narg=" + Mark(103) + "\nuser=nobody\n");
    Started("as-nobody");
    ASSERT_EQ(YLIBServicectlJobStart("as-nobody"), 0);
    std::optional<pid_t> pid = PidOf("as-nobody");
    ASSERT_TRUE(pid);
    std::string status = ReadFile("/proc/" + std::to_string(*pid) + "/status");
    // The four columns are the real, effective, saved and file system ids; all must have changed,
    // or the job could switch back.
    EXPECT_NE(status.find("Uid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Gid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Groups:\t65534"), std::string::npos) << status;
    EXPECT_EQ(YLIBServicectlJobStop("as-nobody"), 0);
    EXPECT_EQ(YLIBServicectlIsJobRunning("as-nobody", 0), 0);
}

TEST_F(JobTest, DefinitionRemovedWhileRunningCanStillBeStopped) {
    Define("orphan", "command=/bin/sleep\narg=" + Mark(104) + "\n");
    ASSERT_EQ(YLIBServicectlJobStart("orphan"), 0);
    // From here on the pid file is what still ties the name to the process.
    std::filesystem::remove(JobFile("orphan"));
    EXPECT_EQ(YLIBServicectlIsJobRunning("orphan", 0), 1);
    EXPECT_EQ(YLIBServicectlJobStop("orphan"), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(104)}), 0);
}

}  // namespace
