// A test package under /var/packages with job definitions and scripts, and
// ways to look at the jobs' processes and at the system log lines.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace servicectl_test {

inline const std::string kPackageRoot = "/var/packages/TestPkg/target";

std::string JobFile(const std::string& job);
std::string PidFile(const std::string& job);
std::string LogFile(const std::string& job);

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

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

// Sends syslog lines of this process also to stderr and captures them.
class SyslogCapture {
public:
    SyslogCapture();
    ~SyslogCapture();
    std::string Text();

private:
    int saved_ = -1;
    std::string path_;
};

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

}  // namespace servicectl_test
