// The command line of webapi-server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanel::host {

struct Options {
    // As given: "ADDR:PORT", IPv6 addresses in brackets.
    std::string listen = "127.0.0.1:5080";
    // Empty: the package's own module.
    std::vector<std::string> modules;
    std::optional<std::string> passwordFile;
    // --set-password: store a password read from standard input and end,
    // serving nothing.
    bool setPassword = false;
    // --no-first-password: a first start makes no password (an installed
    // server, whose output goes to the journal, never prints one); logins are
    // refused until --set-password sets one.
    bool noFirstPassword = false;
    std::optional<std::string> tlsCert;
    std::optional<std::string> tlsKey;
    std::optional<std::string> pageDir;
    // The directory that the package runs from, mounted on the package root
    // in a private mount namespace; none: the machine's package root.
    std::optional<std::string> root;
    std::optional<std::chrono::seconds> sessionIdle;
    std::optional<std::chrono::seconds> sessionLifetime;
    // Host names that clients reach the server by, besides its addresses.
    std::vector<std::string> serverNames;
};

struct HelpWanted {};

struct UsageError {
    std::string message;
};

using OptionsResult = std::variant<Options, HelpWanted, UsageError>;

// The arguments' form only: nothing is read here.
OptionsResult ParseOptions(const std::vector<std::string>& args);

const char* HelpText();

}  // namespace orvanel::host
