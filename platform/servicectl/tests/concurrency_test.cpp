/*
 * Lets forked processes start and stop one job through the exported C functions, then compares the
 * reported state with the process table and the pid file. A child reports through its exit status,
 * and the parent reaps them all before it looks.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "platform/servicectl.h"
#include "servicectl/tests/job_support.h"

namespace {

using namespace yelt::servicectl::testing;

// Several processes start and stop the same job at once; whatever the order,
// at most one instance runs and the pid file agrees with it.
TEST_F(JobTest, ConcurrentStartAndStopEndConsistent) {
    Define("contended", "command=/bin/sleep\narg=" + Mark(501) + "\n");
    // Recorded before the forks, so that TearDown stops the job even if an assertion ends the test
    // early.
    Started("contended");
    constexpr int kProcesses = 4;
    constexpr int kRounds = 3;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int round = 0; round < kRounds; ++round) {
                // Each child stops once and starts twice, at shifted rounds: child 0 does stop,
                // start, start and child 1 start, start, stop.
                bool start = (i + round) % 3 != 0;
                int rc = start ? YLIBServicectlJobStart("contended") : YLIBServicectlJobStop("contended");
                ok = ok && rc == 0;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every start and stop succeeded";
    }
    int running = YLIBServicectlIsJobRunning("contended", 0);
    ASSERT_GE(running, 0);
    // running is 0 or 1 here, so it doubles as the expected number of processes.
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(501)}), running);
    EXPECT_EQ(Exists(PidFile("contended")), running == 1);

    EXPECT_EQ(YLIBServicectlJobStart("contended"), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(501)}), 1);
    EXPECT_EQ(YLIBServicectlJobStop("contended"), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(501)}), 0);
}

}  // namespace
