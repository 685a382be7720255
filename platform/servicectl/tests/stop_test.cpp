/*
 * Tests that a stop returns only once the job is gone, even when the job ignores SIGTERM or has
 * started further processes.
 */
#include "platform/servicectl.h"
#include "servicectl/tests/job_support.h"

namespace {

using namespace yelt::servicectl::testing;

TEST_F(JobTest, StopKillsAJobThatIgnoresSigterm) {
    // An ignored signal stays ignored across exec, so sleep ignores SIGTERM as the shell did.
    std::string script = WriteScript("stubborn.sh", "trap '' TERM\nexec /bin/sleep " + Mark(401) + "\n");
    Define("stubborn", "command=" + script + "\n");
    Started("stubborn");
    ASSERT_EQ(YLIBServicectlJobStart("stubborn"), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(401)}), 1);
    EXPECT_EQ(YLIBServicectlJobStop("stubborn"), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(401)}), 0);
    EXPECT_EQ(YLIBServicectlIsJobRunning("stubborn", 0), 0);
    EXPECT_FALSE(Exists(PidFile("stubborn")));
}

TEST_F(JobTest, StopEndsTheWholeProcessGroup) {
    // The first sleep is a background child and the second takes over the shell's pid, so
    // signalling that pid alone would leave the first one running.
    std::string script =
        WriteScript("family.sh", "/bin/sleep " + Mark(402) + " &\nexec /bin/sleep " + Mark(403) + "\n");
    Define("family", "command=" + script + "\n");
    Started("family");
    ASSERT_EQ(YLIBServicectlJobStart("family"), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(402)}), 1);
    EXPECT_EQ(YLIBServicectlJobStop("family"), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(402)}), 0);
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(403)}), 0);
}

}  // namespace
