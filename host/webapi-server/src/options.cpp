/*
 * Turns the command line into one of three results: filled-in Options, a wish for help, or a usage
 * error with its message. ParseOptions walks the arguments once from left to right and stops at
 * the first one it cannot accept; Seconds and ValidServerName check the values that have a form of
 * their own. Rules that join several options are tested after the walk, when their order no longer
 * matters. Paths and the listen address are stored as given, so a missing file or bad address does
 * not show up here.
 */
#include "options.h"

#include "orvanel_host/command_line_args.h"

namespace orvanel::host {

namespace {

// A week: a session longer than that is no session but a standing key.
constexpr uint32_t kMaxSessionSeconds = 7 * 24 * 3600;

constexpr const char* kHelp =
    "usage: webapi-server [--listen ADDR:PORT] [--module PATH]... [--root DIR]\n"
    "                     [--password-file FILE] [--tls-cert FILE --tls-key FILE]\n"
    "                     [--page-dir DIR] [--server-name NAME]...\n"
    "                     [--session-idle S] [--session-lifetime S] [--no-first-password]\n"
    "       webapi-server [--root DIR] --set-password\n"
    "       webapi-server --version\n"
    "\n"
    "Serves the web API modules and the admin page over HTTP/1.1.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR:PORT     where to listen (default 127.0.0.1:5080; [::1]:PORT\n"
    "                         for IPv6; port 0 takes a free one). On an address\n"
    "                         that is not loopback only HTTPS is served\n"
    "  --module PATH          a module's shared library, loaded once at start; may\n"
    "                         be given more than once, a request is served by the\n"
    "                         module that has its method (default\n"
    "                         " ORVANEL_PACKAGE_ROOT
    "/lib/YELT.Orvanel.Client.so)\n"
    "  --root DIR             run the package from DIR instead of the machine's\n"
    "                         " ORVANEL_PACKAGE_ROOT
    ": DIR is mounted there in a\n"
    "                         private mount namespace (through a user namespace\n"
    "                         when not root) that the jobs the server starts share.\n"
    "                         Each start lays the installed package out in DIR\n"
    "                         (made, mode 0700, when missing); its settings, keys,\n"
    "                         password and queue (service/conf/, var/) are kept\n"
    "                         from one run to the next\n"
    "  --password-file FILE   set the login password from the first line of FILE\n"
    "                         (at least 12 characters; only its hash is stored).\n"
    "                         Without it, a first start\n"
    "                         makes a random password and prints it once\n"
    "  --no-first-password    on a first start make no password: logins are\n"
    "                         refused until --set-password sets one\n"
    "  --set-password         store the password read from standard input (one\n"
    "                         line; on a terminal asked twice, without echo) and\n"
    "                         end; a running server takes it at its next login\n"
    "                         and keeps its sessions\n"
    "  --tls-cert FILE        the server certificate (PEM) for HTTPS, with\n"
    "  --tls-key FILE         its private key (PEM); default on an address that is\n"
    "                         not loopback: service/conf/keys/server.crt and\n"
    "                         server.key under the package root, made by the\n"
    "                         package's certificate script when missing\n"
    "  --page-dir DIR         the admin page's files (default\n"
    "                         " ORVANEL_PACKAGE_ROOT
    "/www/admin)\n"
    "  --server-name NAME     a host name that clients reach the server by; may be\n"
    "                         given more than once. A request that changes\n"
    "                         anything must name the server in its Host (and\n"
    "                         Origin): by its address and port, localhost on\n"
    "                         loopback, or one of these names\n"
    "  --session-idle S       a session unused for S seconds ends (default 1800)\n"
    "  --session-lifetime S   a session ends S seconds after its login (default\n"
    "                         43200)\n"
    "  --help                 this text\n"
    "  --version              the package's version\n"
    "\n"
    "Prints \"webapi-server: listening on URL\" when it serves, and on a first start\n"
    "without --password-file \"webapi-server: password: PASSWORD\". SIGTERM or SIGINT\n"
    "stop it: calls in flight finish first; SIGHUP is ignored. Exit status 0 after a\n"
    "stop, 2 a usage error, 1 it could not start.\n";

// Gives back the error's text, or nullopt on success, the reverse of what an optional result often
// means. `out` is written on success alone, so an unset limit stays distinguishable from a given
// one.
std::optional<std::string> Seconds(const std::string& name, const std::string& text,
                                   std::optional<std::chrono::seconds>& out) {
    std::optional<uint32_t> value = host::ParseDecimal(text, kMaxSessionSeconds);
    // Zero is a well-formed number and needs its own test. The bound is 7 * 24 * 3600 = 604800,
    // which the message prints.
    if (!value || *value == 0) {
        return name + " must be a whole number of seconds from 1 to " + std::to_string(kMaxSessionSeconds) + ", not '" +
               text + "'";
    }
    out = std::chrono::seconds(*value);
    return std::nullopt;
}

// A DNS name as a Host header carries it; the port is the server's own.
bool ValidServerName(const std::string& name) {
    // 253 characters is the longest a DNS name can be in its text form.
    if (name.empty() || name.size() > 253) {
        return false;
    }
    // The ranges are spelled out so that the locale has no say in what a letter is. A colon is
    // refused, so "example.org:443" fails at the ':'.
    for (char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

// The text has static storage: the caller must not free it.
const char* HelpText() { return kHelp; }

OptionsResult ParseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help wins over whatever follows it, but not over an earlier mistake, which has already
        // ended the walk.
        if (arg == "--help" || arg == "-h") {
            return HelpWanted{};
        }
        // The two flags carry no value and must skip the rest of the pass, where an empty value is
        // an error.
        if (arg == "--set-password") {
            options.setPassword = true;
            continue;
        }
        if (arg == "--no-first-password") {
            options.noFirstPassword = true;
            continue;
        }
        // Both are fresh for each argument, so a value left from the option before cannot hide a
        // missing one.
        std::optional<std::string> error;
        std::string value;
        // A matched option ends the chain even when it set `error`, which is looked at once below.
        // What a branch stored by then does no harm, since a usage error drops the whole Options.
        // A repeated --listen keeps the last value, while --module and --server-name add up.
        if (host::TakeOption(args, i, "--listen", value, error)) {
            options.listen = value;
        } else if (host::TakeOption(args, i, "--module", value, error)) {
            options.modules.push_back(value);
        } else if (host::TakeOption(args, i, "--password-file", value, error)) {
            options.passwordFile = value;
        } else if (host::TakeOption(args, i, "--tls-cert", value, error)) {
            options.tlsCert = value;
        } else if (host::TakeOption(args, i, "--tls-key", value, error)) {
            options.tlsKey = value;
        } else if (host::TakeOption(args, i, "--root", value, error)) {
            options.root = value;
        } else if (host::TakeOption(args, i, "--page-dir", value, error)) {
            options.pageDir = value;
        } else if (host::TakeOption(args, i, "--server-name", value, error)) {
            // An error already set is kept, not overwritten by one about the value's form.
            if (!error && !ValidServerName(value)) {
                error = "--server-name must be a host name (letters, digits, '-' and '.'), not '" + value + "'";
            }
            options.serverNames.push_back(value);
        } else if (host::TakeOption(args, i, "--session-idle", value, error)) {
            if (!error) {
                error = Seconds("--session-idle", value, options.sessionIdle);
            }
        } else if (host::TakeOption(args, i, "--session-lifetime", value, error)) {
            if (!error) {
                error = Seconds("--session-lifetime", value, options.sessionLifetime);
            }
        } else {
            return UsageError{"unknown argument " + arg};
        }
        if (error) {
            return UsageError{*error};
        }
        // An empty --server-name does not get this far: ValidServerName has refused it with its
        // own message.
        if (value.empty()) {
            return UsageError{arg + " needs a value"};
        }
    }
    // `listen` has no unset state, so it is compared with a fresh Options. A --tls-key without its
    // certificate is left to the pair check below.
    if (options.setPassword &&
        (options.listen != Options().listen || !options.modules.empty() || options.passwordFile || options.tlsCert ||
         options.pageDir || !options.serverNames.empty() || options.sessionIdle || options.sessionLifetime ||
         options.noFirstPassword)) {
        return UsageError{"--set-password takes no other option but --root"};
    }
    // Unequal has_value() means that exactly one of the two was given; both or neither pass.
    if (options.tlsCert.has_value() != options.tlsKey.has_value()) {
        return UsageError{"--tls-cert and --tls-key go together"};
    }
    return options;
}

}  // namespace orvanel::host
