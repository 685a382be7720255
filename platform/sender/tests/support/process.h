// Programs run by argument list for tests and the benchmark, each wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace yelt::syslog::testing {

struct RunResult {
    int status = -1;  // the exit status; -1 killed, timed out or not started
    std::string output;  // standard output
};

// Runs argv[0] (a path) with the arguments; standard error passes through.
RunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds bound = std::chrono::seconds(20));

// A child process killed (SIGTERM, then SIGKILL) and reaped when the owner goes.
class Child {
public:
    Child() = default;
    // With an output path, the child's standard output and error go there.
    explicit Child(const std::vector<std::string>& argv, const std::string& output = "");
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();

private:
    void Stop();
    pid_t pid_ = -1;
};

}  // namespace yelt::syslog::testing
