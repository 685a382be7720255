#include "command_line.h"

#include <charconv>
#include <memory>

namespace orvanel::webapi_call {

namespace {

constexpr const char* kHelp =
    "usage: webapi-call --module PATH [--output FILE] API VERSION METHOD [PARAMS_JSON]\n"
    "\n"
    "Loads the web API module at PATH, finds the method's rows in its tables and\n"
    "calls its check and, when the check lets the request through, its handler,\n"
    "with the parameters PARAMS_JSON (a JSON object; default {}).\n"
    "\n"
    "Prints one compact JSON line on standard output:\n"
    "  {\"success\":true,\"data\":DATA}\n"
    "  {\"success\":false,\"error\":{\"code\":N,\"data\":DATA}}\n"
    "A download writes its body to FILE (replaced atomically) or, without\n"
    "--output, to standard output; its line\n"
    "  {\"success\":true,\"download\":{\"headers\":[[NAME,VALUE],...],\"size\":N}}\n"
    "goes to standard output when the body goes to FILE, else to standard error.\n"
    "\n"
    "Error codes of the host itself: 100 the module threw, 101 no answer was set,\n"
    "102 a download sent nothing.\n"
    "\n"
    "Options:\n"
    "  --module PATH   the module's shared library (required)\n"
    "  --output FILE   where a downloaded body goes\n"
    "  --help          this text\n"
    "\n"
    "Exit status: 0 success or download, 1 an error answer, 2 a usage error, bad\n"
    "VERSION or PARAMS_JSON, a module that does not load or has no tables, no such\n"
    "method; 3 the answer could not be written.\n";

// Accepts "--name VALUE" and "--name=VALUE".
bool TakeOption(const std::vector<std::string>& args, size_t& i, const std::string& name, std::string& value,
                std::optional<UsageError>& error) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            error = UsageError{name + " needs a value"};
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

}  // namespace

const char* HelpText() { return kHelp; }

std::optional<int32_t> ParseVersion(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    int32_t version = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, version);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return version;
}

std::variant<Json::Value, UsageError> ParseParams(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        // jsoncpp's report spans lines; the message is one.
        for (char& c : errors) {
            if (c == '\n') {
                c = ' ';
            }
        }
        while (!errors.empty() && errors.back() == ' ') {
            errors.pop_back();
        }
        return UsageError{"PARAMS_JSON is not valid JSON: " + errors};
    }
    if (!value.isObject()) {
        return UsageError{"PARAMS_JSON must be a JSON object"};
    }
    return value;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    Invocation invocation;
    bool haveModule = false;
    bool haveOutput = false;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            return HelpWanted{};
        }
        std::optional<UsageError> error;
        if (TakeOption(args, i, "--module", invocation.module, error)) {
            haveModule = true;
        } else if (TakeOption(args, i, "--output", invocation.output, error)) {
            haveOutput = true;
        } else {
            return UsageError{"unknown option " + arg};
        }
        if (error) {
            return *error;
        }
    }
    if (!haveModule || invocation.module.empty()) {
        return UsageError{"--module PATH is required"};
    }
    if (haveOutput && invocation.output.empty()) {
        return UsageError{"--output needs a file name"};
    }
    if (positional.size() < 3 || positional.size() > 4) {
        return UsageError{"expected API VERSION METHOD [PARAMS_JSON]"};
    }
    invocation.api = positional[0];
    std::optional<int32_t> version = ParseVersion(positional[1]);
    if (!version) {
        return UsageError{"VERSION must be a decimal number from 0 to 2147483647, not '" + positional[1] + "'"};
    }
    invocation.version = *version;
    invocation.method = positional[2];
    if (positional.size() == 4) {
        auto params = ParseParams(positional[3]);
        if (auto* bad = std::get_if<UsageError>(&params)) {
            return *bad;
        }
        invocation.params = std::get<Json::Value>(std::move(params));
    }
    return invocation;
}

}  // namespace orvanel::webapi_call
