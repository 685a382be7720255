// A job definition file: key=value lines that say what program a job runs, as
// whom, where and with which environment. The format is in docs/jobs.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yelt::servicectl {

struct JobDefinition {
    std::string command;              // absolute path of the program
    std::vector<std::string> args;    // arguments after the program's name
    std::optional<std::string> user;  // run as this user (root callers only)
    std::string workdir = "/";
    std::vector<std::string> env;  // KEY=VALUE, added to the base environment
};

// Parses the text of a definition; throws JobError naming the line at fault.
JobDefinition ParseJobDefinition(std::string_view text);

// Reads and parses the file. A definition says what runs with the caller's
// rights, so a file that someone other than root or the caller owns, or that
// group or others may write, is refused.
JobDefinition LoadJobDefinition(const std::string& path);

}  // namespace yelt::servicectl
