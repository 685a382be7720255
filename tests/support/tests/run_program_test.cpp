// The one way the tests run a program: what it is given and what comes back,
// and that no run outlasts its bound, whatever the program or the processes
// it leaves behind do.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orvanel::test {
namespace {

using namespace std::chrono_literals;

struct RunCase {
    const char* name;
    const char* script;  // run by /bin/sh -c, with the test's input file as standard input
    int status;
    bool timedOut;
    const char* out;
    const char* err;
};

constexpr RunCase kRuns[] = {
    {"status and both streams", "printf out; printf err >&2; exit 3", 3, false, "out", "err"},
    {"standard input is the file given", "cat; echo . >&2", 0, false, "given input\n", ".\n"},
    {"a signal is no exit status", "printf before; kill -TERM $$", -1, false, "before", ""},
    {"a program past its bound is killed", "printf started; exec sleep 30", -1, true, "started", ""},
    // A service that the program started keeps the pipes open: the run ends
    // with the program, not with the service (which outlives the bound).
    {"a descendant holding the pipes is not waited for", "sleep 4 & printf done", 0, false, "done", ""},
    {"output larger than a pipe holds", "head -c 200000 /dev/zero | tr '\\0' x", 0, false, nullptr, ""},
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class RunProgramTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunProgramTest, GivesBackWhatTheProgramDid) {
    const RunCase& c = GetParam();
    const TempDir dir;
    WriteFile(dir / "input", "given input\n");
    const std::vector<std::string> argv{"/bin/sh", "-c", c.script};

    const ProgramResult r = RunProgram(argv, 2s, dir / "input");

    SCOPED_TRACE(Describe(argv, r));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.timed_out, c.timedOut);
    EXPECT_EQ(r.out, c.out != nullptr ? std::string(c.out) : std::string(200000, 'x'));
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Programs, RunProgramTest, ::testing::ValuesIn(kRuns), CaseName());

TEST(RunProgram, AProgramThatCannotBeExecutedExitsWith127) {
    const std::vector<std::string> argv{"/nonexistent/program"};
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.status, 127) << Describe(argv, r);
    EXPECT_FALSE(r.timed_out);
}

TEST(ChildProcess, ItsOwnerGoingEndsAndReapsIt) {
    pid_t pid = -1;
    {
        ChildProcess child({"/bin/sleep", "30"});
        pid = child.Pid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(child.Running());
    }
    // Reaped: the number names no child of this process any more.
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace orvanel::test
