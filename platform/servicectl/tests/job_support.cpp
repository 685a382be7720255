/*
 * Gives the job tests their files and their view of the processes. The path helpers place
 * everything below the test package's root, and ProcessesWith finds a job's processes by exact
 * argument list, independently of the pid file. JobTest creates the package tree before a test,
 * then stops the recorded jobs and removes the tree after it.
 */
#include "servicectl/tests/job_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/servicectl.h"
#include "servicectl/proc_stat.h"

namespace yelt::servicectl::testing {

std::string JobFile(const std::string& job) { return kPackageRoot + "/service/jobs/" + job + ".job"; }
std::string PidFile(const std::string& job) { return kPackageRoot + "/var/run/" + job + ".pid"; }
std::string LogFile(const std::string& job) { return kPackageRoot + "/var/log/" + job + ".log"; }

std::string WriteScript(const std::string& name, const std::string& body) {
    std::string path = kPackageRoot + "/bin/" + name;
    WriteFile(path, "#!/bin/sh\n" + body, 0755);
    return path;
}

std::optional<pid_t> PidOf(const std::string& job) {
    std::ifstream in(PidFile(job));
    pid_t pid = 0;
    if (in >> pid) {
        return pid;
    }
    return std::nullopt;
}

// With pid 1234, Mark(501) is "60.12340501", which sleep accepts as a number of seconds.
std::string Mark(int n) { return "60." + std::to_string(::getpid()) + "0" + std::to_string(n); }

std::vector<pid_t> ProcessesWith(const std::vector<std::string>& argv) {
    std::string args;
    for (const std::string& a : argv) {
        // /proc/<pid>/cmdline ends each argument with a NUL byte, the last one too, so the joined
        // text can be compared as a whole.
        args += a + '\0';
    }
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process can end while it is looked at.
        const std::optional<std::string> cmdline = orvanel::test::TryReadFile(entry.path() / "cmdline");
        pid_t pid = std::stoi(name);
        auto st = yelt::servicectl::ReadProcStat(pid);
        // A cmdline that could not be read is nullopt and equals no argument list.
        if (st && st->state != 'Z' && cmdline == args) {
            pids.push_back(pid);
        }
    }
    return pids;
}

int CountProcesses(const std::vector<std::string>& argv) { return static_cast<int>(ProcessesWith(argv).size()); }

bool IsRealRoot() {
    std::ifstream in("/proc/self/uid_map");
    // If the file cannot be opened these values stay, and inside = 1 makes the answer false.
    unsigned long inside = 1, outside = 1, length = 0;
    in >> inside >> outside >> length;
    // The initial user namespace maps the whole range onto itself: "0 0 4294967295".
    return ::geteuid() == 0 && inside == 0 && outside == 0 && length == 4294967295UL;
}

void JobTest::SetUp() { std::filesystem::create_directories(kPackageRoot + "/service/jobs"); }

void JobTest::TearDown() {
    // Stopping has to succeed for a job that the test already stopped, too. It comes before the
    // removal of the tree, which holds the definitions and pid files.
    for (const std::string& job : started_) {
        EXPECT_EQ(YLIBServicectlJobStop(job.c_str()), 0) << job;
    }
    std::filesystem::remove_all("/var/packages/TestPkg");
}

void JobTest::Define(const std::string& job, const std::string& text, mode_t mode) {
    WriteFile(JobFile(job), text, mode);
}

// Only records the name and starts nothing, so a test may call it before the start.
void JobTest::Started(const std::string& job) { started_.push_back(job); }

}  // namespace yelt::servicectl::testing
