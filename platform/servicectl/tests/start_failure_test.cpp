/*
 * Tests calls that service control has to refuse or fail. A table of bad definitions goes through
 * one parameterized test, which expects a negative result, a single log line naming the cause, and
 * no pid file. The other tests cover malformed and null names, an undefined job, and a job that
 * two packages define. Status and stop return 0 for a valid name whose job cannot start, while a
 * malformed name makes all three calls fail.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/servicectl.h"
#include "servicectl/tests/job_support.h"
#include "support/case_name.h"

namespace {

using namespace yelt::servicectl::testing;

struct StartFailure {
    // Also the job's name, so that each case has its own definition and pid file.
    const char* name;
    const char* definition;  // nullptr: no definition at all
    // Mode of the definition file. It is what makes the last case fail (0666), and it goes unused
    // where there is no definition.
    mode_t mode;
    const char* cause;  // part of the system log line
};

// The failures come at different points: bad content or a bad mode of the definition, chdir, exec,
// or a program that runs but ends at once. /bin/true counts as a failed start although it exits
// with 0.
constexpr StartFailure kStartFailures[] = {
    {"missing-program", "command=/no/such/program\n", 0644, "exec: No such file or directory"},
    {"not-executable", "command=/etc/hostname\n", 0644, "cannot start /etc/hostname: exec: "},
    {"exits-at-once", "command=/bin/true\n", 0644, "exited"},
    {"fails-at-once", "command=/bin/false\n", 0644, "exited"},
    {"no-workdir", "command=/bin/sleep\narg=60.201\nworkdir=/no/such/dir\n", 0644,
     "chdir to the working directory: No such file or directory"},
    {"unknown-user", "command=/bin/sleep\narg=60.202\nuser=no-such-user-here\n", 0644,
     "unknown user \"no-such-user-here\""},
    {"undefined", nullptr, 0, "no job definition"},
    {"unknown-key", "command=/bin/sleep\nrestart=always\n", 0644, "unknown key \"restart\""},
    {"no-command", "arg=60\n", 0644, "no \"command\""},
    {"writable-definition", "command=/bin/sleep\narg=60.203\n", 0666, "writable by its owner only"},
};

class StartFailureTest : public JobTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, FailsWithOneLogLineAndLeavesNothingRunning) {
    const StartFailure& c = GetParam();
    if (c.definition) {
        Define(c.name, c.definition, c.mode);
    }
    std::string log;
    {
        // Only the start runs inside the capture, so the line count below is that of the start
        // alone.
        SyslogCapture capture;
        EXPECT_LT(YLIBServicectlJobStart(c.name), 0);
        log = capture.Text();
    }
    EXPECT_NE(log.find(std::string("start of job \"") + c.name + "\" failed"), std::string::npos) << log;
    EXPECT_NE(log.find(c.cause), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(YLIBServicectlIsJobRunning(c.name, 0), 0);
    EXPECT_FALSE(Exists(PidFile(c.name)));
    EXPECT_EQ(YLIBServicectlJobStop(c.name), 0) << "stopping a job that does not run succeeds";
}

INSTANTIATE_TEST_SUITE_P(Jobs, StartFailureTest, ::testing::ValuesIn(kStartFailures), orvanel::test::CaseName());

TEST_F(JobTest, UnsafeNamesAreRefused) {
    // A definition where "../x" would lead if it were taken as a path.
    WriteFile(kPackageRoot + "/service/x.job", "command=/bin/sleep\narg=" + Mark(204) + "\n");
    // A valid job that "a/../b" would reach if the name were normalized as a path.
    Define("b", "command=/bin/sleep\narg=" + Mark(205) + "\n");
    for (const char* name : {"../x", "a/../b", "a/b", "", ".hidden", "x\nforged line", "a b"}) {
        SCOPED_TRACE(name);
        // A fresh capture for each name, so that the count starts from nothing.
        SyslogCapture capture;
        EXPECT_LT(YLIBServicectlJobStart(name), 0);
        EXPECT_LT(YLIBServicectlJobStop(name), 0);
        EXPECT_LT(YLIBServicectlIsJobRunning(name, 0), 0);
        std::string log = capture.Text();
        // One line for each of the three refused calls. The name holding a newline would push the
        // count past 3 if it were logged as it is.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
        EXPECT_NE(log.find("invalid job name"), std::string::npos) << log;
    }
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(204)}), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(205)}), 0);

    SyslogCapture capture;
    EXPECT_LT(YLIBServicectlJobStart(nullptr), 0);
    EXPECT_LT(YLIBServicectlJobStop(nullptr), 0);
    EXPECT_LT(YLIBServicectlIsJobRunning(nullptr, 0), 0);
    // "b" is defined and well formed, so only the flag can be the reason for the refusal.
    EXPECT_LT(YLIBServicectlIsJobRunning("b", 1), 0) << "no flags are defined";
}

TEST_F(JobTest, UndefinedJobIsNotRunningAndStopsAtOnce) {
    EXPECT_EQ(YLIBServicectlIsJobRunning("never-defined", 0), 0);
    EXPECT_EQ(YLIBServicectlJobStop("never-defined"), 0);
}

TEST_F(JobTest, JobDefinedByTwoPackagesIsRefused) {
    Define("twice", "command=/bin/sleep\narg=" + Mark(206) + "\n");
    // The same text as the first definition: two packages defining the name is enough for a
    // refusal, even when they agree.
    WriteFile("/var/packages/OtherPkg/target/service/jobs/twice.job", "command=/bin/sleep\narg=" + Mark(206) + "\n");
    SyslogCapture capture;
    EXPECT_LT(YLIBServicectlJobStart("twice"), 0);
    EXPECT_NE(capture.Text().find("more than one package"), std::string::npos) << capture.Text();
    std::filesystem::remove_all("/var/packages/OtherPkg");
}

}  // namespace
