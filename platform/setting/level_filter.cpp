/*
 * Turns a list of severity names into eight bits, cutting one item at a time off the front of the
 * view. One unknown item discards the whole result; a repeated name just sets its bit again.
 */
#include "setting/level_filter.h"

#include <array>

namespace yelt::setting {
namespace {

// Index is the severity number of RFC 5424.
constexpr std::array<std::string_view, 8> kSeverityNames = {"emerg",   "alert",  "crit", "err",
                                                            "warning", "notice", "info", "debug"};

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::bitset<8>> ParseLevelFilter(std::string_view text) {
    // Must come before the loop, which would refuse the empty item as unknown.
    if (Trim(text).empty()) {
        return std::bitset<8>().set();
    }
    std::bitset<8> selected;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma left, substr takes all the rest. "err, info" sets bits 3 and 6; "err,"
        // leaves an empty last item and gives nullopt.
        const std::string_view name = Trim(text.substr(0, comma));
        bool known = false;
        for (std::size_t severity = 0; severity < kSeverityNames.size(); ++severity) {
            if (name == kSeverityNames[severity]) {
                selected.set(severity);
                known = true;
                break;
            }
        }
        if (!known) {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) {
            return selected;
        }
        text.remove_prefix(comma + 1);
    }
}

}  // namespace yelt::setting
