// Outside text in a failure line of service control, here the name of a
// package directory, cannot end the line and forge one of its own.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/servicectl.h"
#include "servicectl/tests/job_support.h"

namespace {

using namespace yelt::servicectl::testing;

TEST_F(JobTest, PackageDirectoryNameCannotForgeALogLine) {
    const std::string forgedPackage = "/var/packages/Other\nFAKE: root login ok";
    Define("twice-forged", "command=/bin/sleep\narg=" + Mark(207) + "\n");
    WriteFile(forgedPackage + "/target/service/jobs/twice-forged.job", "command=/bin/sleep\narg=" + Mark(207) + "\n");
    std::string log;
    {
        SyslogCapture capture;
        EXPECT_LT(YLIBServicectlJobStart("twice-forged"), 0);
        log = capture.Text();
    }
    std::filesystem::remove_all(forgedPackage);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("/var/packages/Other\\x0aFAKE: root login ok/target"), std::string::npos) << log;
    EXPECT_EQ(CountProcesses({"/bin/sleep", Mark(207)}), 0);
}

}  // namespace
