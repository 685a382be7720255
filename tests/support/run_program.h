// Runs a program by argument list (no shell) and collects what it wrote, the
// whole run bounded.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvanel::test {

struct ProgramResult {
    // The exit status, or -1 when the program was ended by a signal or ran
    // past its time.
    int status = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// argv[0] is the program's path; standard input is the file at `input`. A
// program that outlives the timeout is killed. Output that descendants write
// after the program itself has exited is not waited for (a service it started
// may keep the pipes open). Throws when the program cannot be started.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         const std::string& input = "/dev/null");

// What a failed run looks like in a test message.
std::string Describe(const std::vector<std::string>& argv, const ProgramResult& result);

}  // namespace orvanel::test
