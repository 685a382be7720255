// Runs a program by argument list (no shell) for the tests' own fixtures: its
// standard output collected, the whole run bounded.
#pragma once

#include <string>
#include <vector>

namespace contract {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when it did not exit normally in time
    std::string output;
};

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 30);

}  // namespace contract
