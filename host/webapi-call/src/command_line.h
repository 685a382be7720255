// The command line of webapi-call.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanel::webapi_call {

struct Invocation {
    std::string module;
    std::string api;
    int32_t version = 0;
    std::string method;
    Json::Value params{Json::objectValue};
    // Empty: a downloaded body goes to standard output.
    std::string output;
};

struct HelpWanted {};

struct UsageError {
    std::string message;
};

using ParseResult = std::variant<Invocation, HelpWanted, UsageError>;

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// A version is a decimal number without sign within the range of int32_t.
std::optional<int32_t> ParseVersion(const std::string& text);

// The parameters: strict JSON, and an object.
std::variant<Json::Value, UsageError> ParseParams(const std::string& text);

const char* HelpText();

}  // namespace orvanel::webapi_call
