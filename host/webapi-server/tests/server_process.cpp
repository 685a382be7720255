/*
 * Runs webapi-server as a child process and speaks HTTP to it. The ServerProcess constructor
 * starts the child with standard output and standard error on two pipes, then learns the port and
 * the scheme from the line the server announces. Standard output passes through ReadLine, which
 * keeps unfinished text in pending_ and finished lines in lines_, so AwaitLine can search what was
 * read before. LogIn turns a port and a password into the cookie and token that CallJson sends
 * with each call.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "e2e/installed_package.h"

namespace orvanel::test {

namespace {

std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kServerProgram.string()};
    bool listen = false;
    for (const std::string& arg : args) {
        listen = listen || arg == "--listen";
    }
    if (!listen) {
        argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The read end comes first, the write end second. Both are close-on-exec, so other programs
// started meanwhile do not hold the pipe open.
std::pair<yelt::common::UniqueFd, yelt::common::UniqueFd> Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    return {yelt::common::UniqueFd(fds[0]), yelt::common::UniqueFd(fds[1])};
}

std::string DrainNow(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        // A timeout of 0 makes poll answer at once, so this never blocks on a server that is alive
        // but silent. Nothing to read, end of file and an error all end the loop with the text so
        // far.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            return text;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
    auto [outRead, outWrite] = Pipe();
    auto [errRead, errWrite] = Pipe();
    out_ = std::move(outRead);
    err_ = std::move(errRead);
    child_ = ChildProcess(Argv(args), ChildStreams{-1, outWrite.Get(), errWrite.Get()});
    // The parent's copies of the write ends have to go: while one is open, reading gives no end of
    // file, and a server that died at once would cost the whole 60 s.
    outWrite.Reset();
    errWrite.Reset();
    std::optional<std::string> line = AwaitLine("listening on ", std::chrono::seconds(60));
    if (!line) {
        throw std::runtime_error("webapi-server did not start: " + DrainNow(err_.Get()));
    }
    const std::size_t scheme = line->find("://");
    tls_ = line->find("https://") != std::string::npos;
    const std::size_t colon = line->rfind(':');
    if (scheme == std::string::npos || colon <= scheme) {
        throw std::runtime_error("no port in: " + *line);
    }
    port_ = std::stoi(line->substr(colon + 1));
}

// Takes a buffered line before it looks at the clock, so a line already read is returned even past
// the deadline. Text without a newline stays in pending_ and is not returned, not even at end of
// file.
std::optional<std::string> ServerProcess::ReadLine(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            lines_.push_back(line);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // This also keeps a negative number from poll, which would take it as a wait without
        // limit.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{out_.Get(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = read(out_.Get(), buffer, sizeof buffer);
        if (n <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Earlier lines are searched first, so a line that went by while waiting for another is still
// found. Asking twice for the same text therefore gives the same old line again. The deadline is
// set once, so a talkative server cannot extend it.
std::optional<std::string> ServerProcess::AwaitLine(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    while (std::optional<std::string> line = ReadLine(deadline)) {
        if (line->find(text) != std::string::npos) {
            return line;
        }
    }
    return std::nullopt;
}

std::optional<int> ServerProcess::Stop(std::chrono::milliseconds timeout) {
    // A child that has ended gets no signal, but its status is still collected below.
    if (child_.Running()) {
        ::kill(child_.Pid(), SIGTERM);
    }
    return child_.WaitUntil(std::chrono::steady_clock::now() + timeout);
}

std::string ServerProcess::Errors() { return DrainNow(err_.Get()); }

FailedStart RunToFailure(const std::vector<std::string>& args, std::chrono::milliseconds bound) {
    ProgramResult result = RunProgram(Argv(args), bound);
    // On a timeout the status means nothing, so it is left out rather than passed on as an exit
    // status.
    return FailedStart{result.timed_out ? std::nullopt : std::optional<int>(result.status), result.err};
}

HttpRequest LoginRequest(const std::string& password) {
    Json::Value body(Json::objectValue);
    body["password"] = password;
    HttpRequest request;
    request.path = "/webapi/auth/login";
    request.headers = {{"Content-Type", "application/json"}};
    // The JSON writer escapes quotes and backslashes, so a password that holds them still makes a
    // valid body.
    request.body = Json::writeString(Json::StreamWriterBuilder(), body);
    return request;
}

SignedIn LogIn(int port, const std::string& password, bool tls) {
    HttpResponse response = Send(port, LoginRequest(password), tls);
    if (response.status != 200) {
        throw std::runtime_error("login answered " + std::to_string(response.status) + ": " + response.body);
    }
    SignedIn session;
    session.cookie = "orvanel_session=" + CookieValue(response.Header("Set-Cookie"), "orvanel_session");
    session.csrfToken = ParseJson(response.body)["data"]["csrf_token"].asString();
    // An empty cookie value leaves just the name and "=", hence the comparison with that prefix
    // instead of empty().
    if (session.csrfToken.empty() || session.cookie == "orvanel_session=") {
        throw std::runtime_error("login gave no session: " + response.body);
    }
    return session;
}

// Sends the body as it is and returns the answer whatever its status, so a caller can test
// refusals too.
HttpResponse CallJson(int port, const SignedIn& session, const std::string& api, const std::string& method,
                      const std::string& body, bool tls) {
    HttpRequest request;
    request.path = "/webapi/" + api + "/1/" + method;
    request.headers = {
        {"Content-Type", "application/json"}, {"Cookie", session.cookie}, {"X-CSRF-Token", session.csrfToken}};
    request.body = body;
    return Send(port, request, tls);
}

}  // namespace orvanel::test
