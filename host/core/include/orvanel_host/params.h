// The parameters of a request, read from their JSON text: the one parse that
// every host uses, whether the text comes from a command line, a file or a
// request body.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace orvanel::host {

// The longest parameters text a host takes. Far beyond any request of the
// package's modules, yet small enough to hold in memory twice over.
inline constexpr std::size_t kParamsMaxBytes = 16 * 1024 * 1024;

// The deepest nesting of arrays and objects a host takes, the parameters' own
// object being the first level. The parser, the writer of the answer and the
// destruction of a value all recurse once per level, and a web API server
// runs them on threads whose stacks are far smaller than a program's.
inline constexpr int kParamsMaxDepth = 64;

// Why a text is refused, worded to follow the name of where it came from:
// "is not valid JSON: ...", "must be a JSON object", "nests deeper than 64
// levels of arrays and objects", "holds a NUL byte", "is larger than 16 MiB".
struct ParamsError {
    std::string problem;
};

// The refusal of a text past kParamsMaxBytes, for a host that stops reading
// at the bound and so never has the whole text to parse.
ParamsError ParamsTooLarge();

// Strict JSON (no comments, no single quotes, nothing after the value, no
// duplicate keys) whose value is an object, within kParamsMaxBytes and
// kParamsMaxDepth. Never throws for what the text holds.
std::variant<Json::Value, ParamsError> ParseParams(std::string_view text);

}  // namespace orvanel::host
