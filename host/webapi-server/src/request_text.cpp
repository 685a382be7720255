/*
 * Small text helpers that split a call's path, classify a Content-Type, compare and trim header
 * text, and word a size for a message. They keep no state, and letters are folded by ASCII range
 * alone, so the locale has no effect.
 */
#include "request_text.h"

#include "orvanel_host/command_line_args.h"

namespace orvanel::host {

std::optional<CallPath> ParseCallPath(std::string_view text) {
    const std::size_t first = text.find('/');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = text.find('/', first + 1);
    // Exactly two slashes are allowed: "a/2/b" splits at 1 and 3 into "a", "2" and "b", while
    // "a/2" and "a/2/b/c" give nullopt.
    if (second == std::string_view::npos || text.find('/', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    CallPath path;
    path.api = std::string(text.substr(0, first));
    path.method = std::string(text.substr(second + 1));
    std::optional<int32_t> version = host::ParseVersion(std::string(text.substr(first + 1, second - first - 1)));
    if (path.api.empty() || path.method.empty() || !version) {
        return std::nullopt;
    }
    path.version = *version;
    return path;
}

MediaType ClassifyMediaType(std::string_view value) {
    // Without a semicolon find returns npos, and substr then takes the whole value.
    // "Application/JSON ; charset=utf-8" is cut to "Application/JSON ", trimmed and lowered, and
    // comes out as kJson.
    std::string type(value.substr(0, value.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.pop_back();
    }
    const std::size_t start = type.find_first_not_of(" \t");
    type = start == std::string::npos ? "" : type.substr(start);
    for (char& c : type) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (type.empty()) {
        return MediaType::kNone;
    }
    if (type == "application/json") {
        return MediaType::kJson;
    }
    if (type == "multipart/form-data") {
        return MediaType::kMultipart;
    }
    return MediaType::kOther;
}

bool EndsWithTmp(std::string_view name) {
    constexpr std::string_view kSuffix = "_tmp";
    // The length is tested first, since for a shorter name the unsigned subtraction would wrap and
    // substr would throw. Case matters here.
    return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = 1024 * kKiB;
    // Zero divides evenly by both units, so it is excluded to read "0 bytes". 1572864 is no whole
    // number of MiB and becomes "1536 KiB".
    if (bytes != 0 && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    if (bytes != 0 && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// The result points into the caller's text and is valid only as long as that is. For "  a b "
// start is 2 and end is 4, so three characters remain.
std::string_view Trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

}  // namespace orvanel::host
