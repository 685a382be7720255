// A test package under /var/packages with job definitions and scripts, and
// ways to look at the jobs' processes. The system log lines are caught in the
// test program.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/syslog_capture.h"

namespace yelt::servicectl::testing {

using orvanel::test::Exists;
using orvanel::test::ReadFile;
using orvanel::test::SyslogCapture;
using orvanel::test::WriteFile;

inline const std::string kPackageRoot = "/var/packages/TestPkg/target";

std::string JobFile(const std::string& job);
std::string PidFile(const std::string& job);
std::string LogFile(const std::string& job);

// A shell script made executable, run directly as a job's program.
std::string WriteScript(const std::string& name, const std::string& body);

std::optional<pid_t> PidOf(const std::string& job);

// A sleep time of 60 s and a bit that names one test's job among the
// processes of the machine, where other runs of these tests may be going on.
std::string Mark(int n);

// Live (not zombie) processes whose argument list is exactly `argv`.
std::vector<pid_t> ProcessesWith(const std::vector<std::string>& argv);
int CountProcesses(const std::vector<std::string>& argv);

// True when the process runs as real root, not as root of a user namespace.
bool IsRealRoot();

class JobTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Definition of `job` in the test package.
    void Define(const std::string& job, const std::string& text, mode_t mode = 0644);
    void Started(const std::string& job);  // records the job for TearDown's stop

private:
    std::vector<std::string> started_;
};

}  // namespace yelt::servicectl::testing
