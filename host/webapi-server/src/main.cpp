// webapi-server: the web API modules and the admin page over HTTP.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "access_log.h"
#include "common/unique_fd.h"
#include "common/version_option.h"
#include "common/write_all.h"
#include "listen_probe.h"
#include "options.h"
#include "orvanel_auth/password_store.h"
#include "private_root.h"
#include "root_dirs.h"
#include "root_lock.h"
#include "server.h"
#include "set_password.h"
#include "startup.h"

namespace {

using orvanel::host::Options;

constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Say(int fd, const std::string& text) { yelt::common::WriteAll(fd, "webapi-server: " + text + "\n"); }

orvanel::host::ServerConfig MakeConfig(const Options& options, const orvanel::host::ListenAddress& listen,
                                       const std::string& passwordHash) {
    const std::string root = ORVANEL_PACKAGE_ROOT;
    orvanel::host::ServerConfig config;
    config.listen = listen;
    config.modules = options.modules;
    if (config.modules.empty()) {
        config.modules.push_back(root + "/lib/YELT.Orvanel.Client.so");
    }
    config.packageRoot = root;
    config.uploadDirectory = root + "/var/webapi-uploads";
    config.pageDirectory = options.pageDir ? *options.pageDir : root + "/www/admin";
    config.tls = orvanel::host::ChooseTls(options, listen, root);
    config.passwordHash = passwordHash;
    config.passwordStore = orvanel::host::PasswordFilePath(root);
    config.serverNames = options.serverNames;
    if (options.sessionIdle) {
        config.sessions.idle = *options.sessionIdle;
    }
    if (options.sessionLifetime) {
        config.sessions.absolute = *options.sessionLifetime;
    }
    return config;
}

// The write end of the pipe on which the stop signals' handler tells the
// main thread. A handler rather than a blocked mask: a program that a module
// starts inherits a mask, and would never hear SIGTERM, but gets back every
// handled signal's default.
int gStopWriter = -1;

void OnStopSignal(int) {
    const char byte = 's';
    [[maybe_unused]] ssize_t n = write(gStopWriter, &byte, 1);
}

// An HTTP peer that goes away must cost the server no more than its
// connection; the library writes without the signal where it can.
void OnBrokenPipe(int) {}

// A hang-up is what a closed terminal, or an administrator's reload, sends:
// neither is a reason to stop serving. The password is read again at each
// login and the certificate at each start, so there is nothing to reload.
void OnHangUp(int) {}

void InstallHandlers(int writer) {
    gStopWriter = writer;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = &OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = &OnBrokenPipe;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = &OnHangUp;
    sigaction(SIGHUP, &action, nullptr);
}

// Until SIGTERM or SIGINT: the server's whole life, so this wait alone has no
// end of its own.
void AwaitStop(int reader) {
    for (;;) {
        pollfd fd{reader, POLLIN, 0};
        if (poll(&fd, 1, 1000) > 0) {
            return;
        }
    }
}

int Serve(const Options& options, int stopReader) {
    const std::string root = ORVANEL_PACKAGE_ROOT;
    std::optional<orvanel::host::ListenAddress> listen = orvanel::host::ParseListenAddress(options.listen);
    if (!listen) {
        Say(STDERR_FILENO, "--listen must be ADDR:PORT with a numeric address, not '" + options.listen + "'");
        return kExitUsage;
    }
    // Before anything is written under the root: its directories, then its
    // one server, then the address, so that a start that cannot serve
    // changes nothing of the server that serves.
    if (const std::string error = orvanel::host::CheckPackageDirs(root); !error.empty()) {
        Say(STDERR_FILENO, options.root ? "--root " + *options.root + ": " + error : error);
        return kExitFailed;
    }
    const auto rootLock = orvanel::host::RootLock::Take(root, options.root.value_or(root));
    if (const std::string error = orvanel::host::ProbeListen(*listen); !error.empty()) {
        Say(STDERR_FILENO, error);
        return kExitFailed;
    }
    const orvanel::host::PasswordSetup password =
        orvanel::host::ChoosePassword(root, options.passwordFile, !options.noFirstPassword);
    for (const std::string& warning : password.warnings) {
        Say(STDERR_FILENO, warning);
    }
    orvanel::host::ServerConfig config = MakeConfig(options, *listen, password.hash);
    if (!options.pageDir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(config.pageDirectory, ec)) {
            Say(STDERR_FILENO, "no admin page in " + config.pageDirectory + ": only the web API is served");
            config.pageDirectory.clear();
        }
    }
    orvanel::host::Server server(std::move(config));
    server.Start();
    // Saved once the server serves, so that a start that fails leaves no
    // password that was never shown.
    if (password.save) {
        orvanel::host::SavePasswordHash(orvanel::host::PasswordFilePath(root), password.hash);
    }
    const std::string scheme = server.Tls() ? "https" : "http";
    Say(STDOUT_FILENO, "listening on " + scheme + "://" + listen->host + ":" + std::to_string(server.Port()) + "/");
    if (!password.madePassword.empty()) {
        Say(STDOUT_FILENO, "password: " + password.madePassword);
    } else if (password.hash.empty()) {
        Say(STDOUT_FILENO,
            "no password is set yet: logins are refused until one is set with: webapi-server "
            "--set-password");
    }
    AwaitStop(stopReader);
    server.Stop();
    return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> status = yelt::common::AnswerVersion(argc, argv, "webapi-server")) {
        return *status;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = orvanel::host::ParseOptions(args);
    if (std::holds_alternative<orvanel::host::HelpWanted>(parsed)) {
        return yelt::common::WriteAll(STDOUT_FILENO, orvanel::host::HelpText()) == 0 ? kExitStopped : kExitFailed;
    }
    if (auto* bad = std::get_if<orvanel::host::UsageError>(&parsed)) {
        Say(STDERR_FILENO, bad->message + " (see --help)");
        return kExitUsage;
    }
    const Options& options = std::get<Options>(parsed);
    // Before anything of the package is read and before any thread: a
    // process with threads cannot enter a user namespace.
    if (options.root) {
        const std::string error = orvanel::host::EnterPrivateRoot(*options.root, orvanel::host::RunningPackageTree());
        if (!error.empty()) {
            Say(STDERR_FILENO, "--root " + *options.root + ": " + error);
            return kExitFailed;
        }
    }
    if (options.setPassword) {
        try {
            orvanel::host::SetPasswordFromInput(ORVANEL_PACKAGE_ROOT);
        } catch (const std::exception& e) {
            Say(STDERR_FILENO, e.what());
            return kExitFailed;
        }
        Say(STDOUT_FILENO, "the password is set");
        return kExitStopped;
    }
    int stopPipe[2];
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Say(STDERR_FILENO, "cannot make the stop pipe");
        return kExitFailed;
    }
    const yelt::common::UniqueFd stopReader(stopPipe[0]);
    const yelt::common::UniqueFd stopWriter(stopPipe[1]);
    InstallHandlers(stopWriter.Get());
    orvanel::host::OpenSystemLog("webapi-server");
    try {
        return Serve(options, stopReader.Get());
    } catch (const std::exception& e) {
        Say(STDERR_FILENO, e.what());
        return kExitFailed;
    }
}
