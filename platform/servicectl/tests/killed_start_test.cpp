#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/servicectl.h"
#include "servicectl/job_lock.h"
#include "servicectl/tests/job_support.h"

namespace {

using namespace yelt::servicectl::testing;

// Where a traced start ended.
enum class Ending {
    kKilled,    // SIGKILL at the chosen stop
    kFinished,  // the start ran to its end before that stop
};

// Starts `job` in a child process that is traced system call by system call
// and SIGKILLed at its stop number `stop` (each system call stops twice, on
// entry and on exit), so that every moment of a start is met in turn without
// relying on timing. The job's own processes are not traced.
void StartKilledAt(const std::string& job, int stop, Ending& ending) {
    pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::_exit(YLIBServicectlJobStart(job.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, starter, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    int stops = 0;
    long deliver = 0;
    for (;;) {
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, starter, nullptr, deliver), 0);
        ASSERT_EQ(::waitpid(starter, &status, 0), starter);
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            ending = Ending::kFinished;
            return;
        }
        ASSERT_TRUE(WIFSTOPPED(status));
        deliver = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // A signal for the starter (SIGCHLD of its intermediate process)
            // is delivered as it would have been.
            deliver = WSTOPSIG(status);
            continue;
        }
        if (stops++ == stop) {
            ASSERT_EQ(::kill(starter, SIGKILL), 0);
            ASSERT_EQ(::waitpid(starter, &status, 0), starter);
            ending = Ending::kKilled;
            return;
        }
    }
}

// A start killed at any moment leaves either no job process or one that its
// pid file names, so that a stop ends it. The kills go on until one leaves the
// job running: from then on the start only watches the running job.
TEST_F(JobTest, StartKilledAtAnyMomentLeavesNoUntrackedJob) {
    const std::vector<std::string> program = {"/bin/sleep", Mark(601)};
    Define("killed", "command=/bin/sleep\narg=" + Mark(601) + "\n");
    std::filesystem::create_directories(kPackageRoot + "/var/run");
    const std::string lockFile = kPackageRoot + "/var/run/killed.lock";
    constexpr int kMostStops = 20000;
    bool jobRan = false;
    for (int stop = 0; !jobRan && !HasFailure(); ++stop) {
        ASSERT_LT(stop, kMostStops) << "a start lets its job run within this many stops";
        SCOPED_TRACE("starter killed at its system call stop " + std::to_string(stop));
        Ending ending = Ending::kKilled;
        StartKilledAt("killed", stop, ending);
        if (HasFatalFailure()) {
            break;
        }
        std::vector<pid_t> jobs;
        int running = -1;
        {
            // The lock is held by the starter's processes until the job's
            // process has executed the program or exited: with it, what is
            // left of the start is settled.
            yelt::servicectl::JobLock settled(lockFile);
            jobs = ProcessesWith(program);
            running = YLIBServicectlIsJobRunning("killed", 0);
        }
        jobRan = !jobs.empty();
        if (jobRan) {
            ASSERT_EQ(jobs.size(), 1u) << "a job is started once";
            EXPECT_EQ(PidOf("killed"), jobs.front()) << "the running job is recorded";
            EXPECT_EQ(running, 1);
        } else {
            EXPECT_EQ(running, 0);
            EXPECT_EQ(ending, Ending::kKilled) << "a start that ends leaves its job running";
        }
        EXPECT_EQ(YLIBServicectlJobStop("killed"), 0);
        EXPECT_EQ(CountProcesses(program), 0) << "a stop ends what the start left";
    }
    // A job that a failed check left behind would otherwise outlive the test.
    for (pid_t pid : ProcessesWith(program)) {
        ::kill(pid, SIGKILL);
    }
}

}  // namespace
