/*
 * Reads command-line options and the numbers in them, reporting bad input through return values: a
 * missing option value through an out parameter, a bad number as an empty optional.
 */
#include "orvanel_host/command_line_args.h"

#include <charconv>
#include <climits>

namespace orvanel::host {

// True means args[i] was this option, even when its value is missing, so a caller must look at
// `error` too. For "--root", both "--root /x" and "--root=/x" give "/x"; the first form leaves i
// on the value, so the caller's own step goes past it.
bool TakeOption(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
                std::optional<std::string>& error) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return true;
        }
        value = args[++i];
        return true;
    }
    if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

std::optional<uint32_t> ParseDecimal(const std::string& text, uint32_t max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // "4294967296" passes the digit test above but overflows uint32_t, which from_chars reports in
    // ec.
    if (ec != std::errc() || ptr != end || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<int32_t> ParseVersion(const std::string& text) {
    std::optional<uint32_t> value = ParseDecimal(text, INT32_MAX);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

}  // namespace orvanel::host
