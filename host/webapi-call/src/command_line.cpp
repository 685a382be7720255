/*
 * Turns the arguments of webapi-call into an Invocation, a wish for help or a usage error, and
 * holds the help text. One pass sorts the arguments into options and positional words; required
 * values, number ranges and combinations are checked after it, when everything has been seen. The
 * first problem found is the one returned, so the order of the checks decides which message a user
 * with several mistakes gets.
 */
#include "command_line.h"

#include "orvanel_host/command_line_args.h"
#include "orvanel_host/package_lock.h"
#include "orvanel_host/params.h"

namespace orvanel::host {

namespace {

// The help text names these bounds in words.
static_assert(kPackageLockWait == std::chrono::seconds(200));
static_assert(kParamsMaxBytes == 16 * 1024 * 1024);
static_assert(kParamsMaxDepth == 64);

// The pieces join at compile time, so ORVANEL_PACKAGE_ROOT must expand to a string literal. The
// 86400 is written by hand and has to match kMaxLockWait, which is 24 hours; the exit statuses
// have to match the constants in main.cpp.
constexpr const char* kHelp =
    "usage: webapi-call --module PATH [--output FILE] [--lock-wait SECONDS]\n"
    "                   API VERSION METHOD [PARAMS_JSON | --params-file FILE]\n"
    "\n"
    "Loads the web API module at PATH, finds the method's rows in its tables and\n"
    "calls its check and, when the check lets the request through, its handler,\n"
    "with the parameters PARAMS_JSON or those in FILE (a JSON object, at most\n"
    "16 MiB and 64 levels of arrays and objects deep; default {}).\n"
    "\n"
    "The call runs under the package's lock (an exclusive flock on\n"
    "" ORVANEL_PACKAGE_ROOT
    "/var/run/webapi.lock), so that calls from\n"
    "several processes take turns; it waits for the lock at most 200 s, or\n"
    "SECONDS.\n"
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
    "  --module PATH        the module's shared library (required)\n"
    "  --output FILE        where a downloaded body goes\n"
    "  --params-file FILE   read the parameters from FILE, or from standard input\n"
    "                       when FILE is -; not together with PARAMS_JSON\n"
    "  --lock-wait SECONDS  wait at most this long for the package's lock (0 to\n"
    "                       86400; 0 tries once)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 success or download, 1 an error answer, 2 a usage error, bad\n"
    "VERSION, PARAMS_JSON or parameters file, a module that does not load or has\n"
    "no tables, no such method; 3 the answer could not be written; 4 the package's\n"
    "lock was held by another call for all of the wait, or its file could not be\n"
    "made.\n";

}  // namespace

const char* HelpText() { return kHelp; }

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    Invocation invocation;
    bool haveModule = false;
    bool haveOutput = false;
    // Holds the raw text until the loop is over. An option given with an empty value still counts
    // as given and goes through the number check.
    std::optional<std::string> lockWait;
    std::string paramsFile;
    bool haveParamsFile = false;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--" everything is positional, so a word may then begin with a dash. Before it, a
        // VERSION of -1 is refused as an unknown option and never reaches ParseVersion. A lone "-"
        // is always a word.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Returned at once, so help needs no --module; a bad option standing before it is
            // still reported first.
            return HelpWanted{};
        }
        std::optional<std::string> error;
        // error is looked at only after one of these branches has matched. A known option with a
        // faulty value must therefore both return true and set error, or it would end up as
        // unknown.
        if (TakeOption(args, i, "--module", invocation.module, error)) {
            haveModule = true;
        } else if (TakeOption(args, i, "--output", invocation.output, error)) {
            haveOutput = true;
        } else if (TakeOption(args, i, "--params-file", paramsFile, error)) {
            haveParamsFile = true;
        } else if (std::string value; TakeOption(args, i, "--lock-wait", value, error)) {
            lockWait = value;
        } else {
            return UsageError{"unknown option " + arg};
        }
        if (error) {
            return UsageError{*error};
        }
    }
    if (!haveModule || invocation.module.empty()) {
        return UsageError{"--module PATH is required"};
    }
    // An empty output in an Invocation means standard output, so an empty name given explicitly
    // has to be caught here, or the body would go there unasked.
    if (haveOutput && invocation.output.empty()) {
        return UsageError{"--output needs a file name"};
    }
    // JSON left unquoted in a shell often fails here: {"a": 1} splits at its blank and makes five
    // words.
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
    if (haveParamsFile && paramsFile.empty()) {
        return UsageError{"--params-file needs a file name"};
    }
    if (lockWait) {
        // The bound is 86400, so the cast to uint32_t loses nothing. 0 passes and is kept apart
        // from an option that was not given.
        std::optional<uint32_t> seconds = ParseDecimal(*lockWait, static_cast<uint32_t>(kMaxLockWait.count()));
        if (!seconds) {
            return UsageError{"--lock-wait must be a whole number of seconds from 0 to " +
                              std::to_string(kMaxLockWait.count()) + ", not '" + *lockWait + "'"};
        }
        invocation.lockWait = std::chrono::seconds(*seconds);
    }
    // Only 3 or 4 words get this far. At most one of paramsText and paramsFile is set, which
    // ReadParams relies on: it takes paramsText first and would ignore a file beside it.
    if (positional.size() == 4) {
        if (haveParamsFile) {
            return UsageError{"PARAMS_JSON or --params-file, not both"};
        }
        invocation.paramsText = positional[3];
    } else if (haveParamsFile) {
        invocation.paramsFile = paramsFile;
    }
    return invocation;
}

}  // namespace orvanel::host
