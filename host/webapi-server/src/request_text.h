// The parts of a request's text that decide where it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::host {

struct CallPath {
    std::string api;
    int32_t version = 0;
    std::string method;
};

// "API/VERSION/METHOD", each part non-empty, VERSION a decimal number.
std::optional<CallPath> ParseCallPath(std::string_view text);

enum class MediaType { kNone, kJson, kMultipart, kOther };

// A Content-Type value by its type alone, parameters (charset, boundary) and
// case aside.
MediaType ClassifyMediaType(std::string_view value);

// The names that the server gives uploaded files' paths end so; a client
// never sets one.
bool EndsWithTmp(std::string_view name);

// A size as a reason states it: "2 MiB", "64 KiB", or "1500 bytes" when it
// is no whole number of either.
std::string SizeText(std::size_t bytes);

// Header names, tokens and parameters compare without regard to ASCII case.
char AsciiLower(char c);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The text without the blanks and tabs around it (a header's value, a
// parameter's name).
std::string_view Trimmed(std::string_view text);

}  // namespace orvanel::host
