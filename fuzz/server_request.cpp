// The web API server's reading of requests: request lines, headers, JSON
// bodies and multipart forms, on arbitrary bytes of one connection. A Server
// without a listening socket serves the installed module; each input is
// handed to it as one end of a socket pair, the other end writing the bytes
// and reading the answer until the server closes. "@SESSION@" and "@CSRF@" in
// an input become the cookie and token of a session that the target signed
// in once, so that the inputs reach the method calls behind the login.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "installed_module.h"
#include "orvanel_auth/password_store.h"
#include "server.h"

namespace {

using orvanel::fuzz::kPackageRoot;
using yelt::common::UniqueFd;

constexpr const char* kPassword = "fuzz-password";
// Longer than any answer takes, within libFuzzer's -timeout of 10 s.
constexpr std::chrono::milliseconds kExchangeBound{8000};
// How long the server may take to read what was written before the writing
// side is shut all the same.
constexpr std::chrono::milliseconds kDrainBound{100};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "server request: %s\n", what.c_str());
    std::abort();
}

sockaddr_in Loopback(uint8_t last) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000000u | last);
    return address;
}

// Bytes written to the server's end that it has not read yet.
int Unread(int fd) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) {
        Fail("no SIOCOUTQ on the socket pair");
    }
    return queued;
}

// Writes the request, closes the writing side once the server has read all
// of it, and reads until the server closes, all within kExchangeBound. The
// answer, as far as it came.
//
// The library waits for its socket's next readiness once a read gave it
// less than it asked for: an end of stream that came with the bytes' own
// readiness would go unseen, and a request cut short would wait for the
// connection's timeout. Shut down after the server read everything, the
// end comes as a readiness of its own, and such a request ends at once.
std::string Converse(orvanel::host::Server& server, std::string_view request, uint8_t peer) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        Fail("no socket pair");
    }
    UniqueFd client(ends[1]);
    const sockaddr_in address = Loopback(peer);
    // The server owns its end from here on, also when it refuses it.
    if (!server.AddConnection(ends[0], reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
        return "";
    }
    const auto deadline = std::chrono::steady_clock::now() + kExchangeBound;
    std::string answer;
    std::size_t written = 0;
    enum class Side { kWriting, kDraining, kShut } side = request.empty() ? Side::kDraining : Side::kWriting;
    auto drained = std::chrono::steady_clock::now() + kDrainBound;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Fail("no end of the answer within the bound; so far:\n" + answer);
        }
        // A server that leaves bytes unread (it answers and stops reading)
        // sees the end at its next read, as a client's would.
        if (side == Side::kDraining && (Unread(client.Get()) == 0 || std::chrono::steady_clock::now() >= drained)) {
            ::shutdown(client.Get(), SHUT_WR);
            side = Side::kShut;
        }
        // While the server reads what was written, the wait is short: the
        // reading shows in no readiness of this end.
        const timespec wait = side == Side::kDraining
                                  ? timespec{0, 50'000}
                                  : timespec{left.count() / 1000, (left.count() % 1000) * 1'000'000};
        pollfd ready{client.Get(), static_cast<short>(POLLIN | (side == Side::kWriting ? POLLOUT : 0)), 0};
        if (::ppoll(&ready, 1, &wait, nullptr) < 0) {
            continue;
        }
        if (side == Side::kWriting && (ready.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(client.Get(), request.data() + written, request.size() - written, MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if (n < 0) {
                // A server that stops reading early (a refused body) is no fault.
                ::shutdown(client.Get(), SHUT_WR);
                side = Side::kShut;
            } else if (written == request.size()) {
                side = Side::kDraining;
                drained = std::chrono::steady_clock::now() + kDrainBound;
            }
        }
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[16384];
            const ssize_t n = ::recv(client.Get(), buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return answer;
            }
            if (n > 0) {
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

struct Session {
    std::string cookie;
    std::string csrf;
};

// Signs in from an address of its own, so that the inputs' failed logins
// never throttle it.
Session SignIn(orvanel::host::Server& server) {
    const std::string body = std::string("{\"password\":\"") + kPassword + "\"}";
    const std::string request =
        "POST /webapi/auth/login HTTP/1.1\r\nHost: fuzz\r\nContent-Type: application/json\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string answer = Converse(server, request, 2);
    Session session;
    const std::string cookieName = "orvanel_session=";
    const auto cookie = answer.find(cookieName);
    const auto token = answer.find("\"csrf_token\":\"");
    if (cookie == std::string::npos || token == std::string::npos) {
        Fail("the login failed:\n" + answer);
    }
    const auto cookieStart = cookie + cookieName.size();
    session.cookie = answer.substr(cookieStart, answer.find(';', cookieStart) - cookieStart);
    const auto tokenStart = token + 14;
    session.csrf = answer.substr(tokenStart, answer.find('"', tokenStart) - tokenStart);
    return session;
}

orvanel::host::Server& TheServer() {
    static const std::unique_ptr<orvanel::host::Server> server = [] {
        orvanel::fuzz::InstalledModule();
        orvanel::host::ServerConfig config;
        config.noListenSocket = true;
        config.modules = {std::string(kPackageRoot) + "/lib/YELT.Orvanel.Client.so"};
        config.packageRoot = kPackageRoot;
        config.uploadDirectory = orvanel::fuzz::ScratchDir() + "/uploads";
        // One round of the hash: the login is exercised, not the hash's cost.
        config.passwordHash = orvanel::host::HashPassword(kPassword, 1);
        // The Hosts that its requests name (a socket pair has no address).
        config.serverNames = {"fuzz", "appliance"};
        config.ioThreads = 2;
        config.loginThreads = 1;
        // A request cut short is dropped only at the connection's timeout,
        // even though the client has shut its side: each such input waits
        // for it.
        config.connectionTimeout = std::chrono::seconds(1);
        config.lockWait = std::chrono::milliseconds(5000);
        // Kept for the whole run: its threads serve until the process ends.
        auto made = std::make_unique<orvanel::host::Server>(std::move(config));
        made->Start();
        return made;
    }();
    return *server;
}

void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvanel::host::Server& server = TheServer();
    static std::unique_ptr<Session> session;
    if (!session) {
        session = std::make_unique<Session>(SignIn(server));
    }
    std::string request(reinterpret_cast<const char*>(data), size);
    ReplaceAll(request, "@SESSION@", session->cookie);
    ReplaceAll(request, "@CSRF@", session->csrf);

    orvanel::fuzz::ResetPackage();
    const std::string answer = Converse(server, request, 1);
    // For a look at what an input got, when reproducing one.
    static const bool show = std::getenv("ORVANEL_FUZZ_SHOW_ANSWERS") != nullptr;
    if (show) {
        std::fprintf(stderr, "%s\n", answer.c_str());
    }
    // An input may have ended the session: the next one signs in anew.
    if (request.find("logout") != std::string::npos) {
        session.reset();
    }
    return 0;
}
