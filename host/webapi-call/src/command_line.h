// The command line of webapi-call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanel::host {

struct Invocation {
    std::string module;
    std::string api;
    int32_t version = 0;
    std::string method;
    // The parameters' text as given on the command line, or the file to read
    // it from ("-": standard input); at most one of the two. With neither the
    // parameters are {}.
    std::optional<std::string> paramsText;
    std::optional<std::string> paramsFile;
    // Empty: a downloaded body goes to standard output.
    std::string output;
    // How long to wait for the package's lock; none: the host's default.
    std::optional<std::chrono::seconds> lockWait;
};

struct HelpWanted {};

struct UsageError {
    std::string message;
};

using ParseResult = std::variant<Invocation, HelpWanted, UsageError>;

// The arguments' form only: nothing is read or parsed here.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The longest --lock-wait, one day.
inline constexpr std::chrono::seconds kMaxLockWait = std::chrono::hours(24);

const char* HelpText();

}  // namespace orvanel::host
