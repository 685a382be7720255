#include "job_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/servicectl.h"
#include "proc_stat.h"

namespace servicectl_test {

std::string JobFile(const std::string& job) { return kPackageRoot + "/service/jobs/" + job + ".job"; }
std::string PidFile(const std::string& job) { return kPackageRoot + "/var/run/" + job + ".pid"; }
std::string LogFile(const std::string& job) { return kPackageRoot + "/var/log/" + job + ".log"; }

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good()) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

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

std::string Mark(int n) { return "60." + std::to_string(::getpid()) + "0" + std::to_string(n); }

std::vector<pid_t> ProcessesWith(const std::vector<std::string>& argv) {
    std::string args;
    for (const std::string& a : argv) {
        args += a + '\0';
    }
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string cmdline = ReadFile(entry.path() / "cmdline");
        pid_t pid = std::stoi(name);
        auto st = yelt::servicectl::ReadProcStat(pid);
        if (st && st->state != 'Z' && cmdline == args) {
            pids.push_back(pid);
        }
    }
    return pids;
}

int CountProcesses(const std::vector<std::string>& argv) { return static_cast<int>(ProcessesWith(argv).size()); }

bool IsRealRoot() {
    std::ifstream in("/proc/self/uid_map");
    unsigned long inside = 1, outside = 1, length = 0;
    in >> inside >> outside >> length;
    return ::geteuid() == 0 && inside == 0 && outside == 0 && length == 4294967295UL;
}

SyslogCapture::SyslogCapture() : path_(kPackageRoot + "/syslog-capture") {
    std::filesystem::create_directories(kPackageRoot);
    ::openlog("servicectl_tests", LOG_PERROR, LOG_USER);
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
}

SyslogCapture::~SyslogCapture() {
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    ::closelog();
}

std::string SyslogCapture::Text() { return ReadFile(path_); }

void JobTest::SetUp() { std::filesystem::create_directories(kPackageRoot + "/service/jobs"); }

void JobTest::TearDown() {
    for (const std::string& job : started_) {
        EXPECT_EQ(YLIBServicectlJobStop(job.c_str()), 0) << job;
    }
    std::filesystem::remove_all("/var/packages/TestPkg");
}

void JobTest::Define(const std::string& job, const std::string& text, mode_t mode) {
    WriteFile(JobFile(job), text, mode);
}

void JobTest::Started(const std::string& job) { started_.push_back(job); }

}  // namespace servicectl_test
