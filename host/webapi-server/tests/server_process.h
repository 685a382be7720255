// The installed webapi-server run as a user runs it: a real process on an
// ephemeral loopback port, its address read from what it prints.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"
#include "support/child_process.h"

namespace orvanel::test {

inline const std::filesystem::path kServerProgram = "/var/packages/Orvanel/target/bin/webapi-server";
inline const std::filesystem::path kUploadDir = "/var/packages/Orvanel/target/var/webapi-uploads";
inline const std::filesystem::path kPasswordStore = "/var/packages/Orvanel/target/service/conf/webapi.password";

// The directories below a package root that the server and the package use,
// which a start checks.
inline constexpr const char* kRootDirs[] = {
    "var",
    "var/run",
    "var/log",
    "var/spool",
    "var/webapi-uploads",
    "service/conf",
    "service/conf/keys",
    "service/conf/client_keys",
};

class ServerProcess {
public:
    // Starts the server with args after --listen 127.0.0.1:0 (unless args
    // give --listen) and waits, at most 60 s, for its "listening on" line.
    // Throws with what it printed when it ends or says nothing.
    explicit ServerProcess(const std::vector<std::string>& args);

    int Port() const { return port_; }
    bool Tls() const { return tls_; }
    // Every line it printed on standard output so far.
    const std::vector<std::string>& Lines() const { return lines_; }
    // What it printed on standard error since the last call, as far as it is
    // there to read now.
    std::string Errors();
    // Reads standard output until a line that holds `text`, at most until
    // the timeout; the line, or nullopt.
    std::optional<std::string> AwaitLine(const std::string& text, std::chrono::milliseconds timeout);
    // SIGTERM and the exit status, waited for at most `timeout`; nullopt when
    // it still runs.
    std::optional<int> Stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ChildProcess& Process() { return child_; }

private:
    std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline);

    yelt::common::UniqueFd out_;
    yelt::common::UniqueFd err_;
    ChildProcess child_;
    std::string pending_;
    std::vector<std::string> lines_;
    int port_ = 0;
    bool tls_ = false;
};

// The starting output of a server that refused to start: its exit status and
// standard error, within `bound` (no status when it still ran then).
struct FailedStart {
    std::optional<int> status;
    std::string err;
};
FailedStart RunToFailure(const std::vector<std::string>& args,
                         std::chrono::milliseconds bound = std::chrono::seconds(60));

struct SignedIn {
    std::string cookie;  // "orvanel_session=..."
    std::string csrfToken;
};

// The login request with this password, as the page sends it.
HttpRequest LoginRequest(const std::string& password);

// Logs in; throws unless the server answers 200 with a token and a cookie.
SignedIn LogIn(int port, const std::string& password, bool tls = false);

// POST /webapi/API/1/METHOD with a JSON body, signed in.
HttpResponse CallJson(int port, const SignedIn& session, const std::string& api, const std::string& method,
                      const std::string& body, bool tls = false);

}  // namespace orvanel::test
