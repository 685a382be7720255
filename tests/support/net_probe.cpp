/*
 * Opens, binds and inspects loopback sockets for tests. TryBind does the binding and reads back
 * the port, BindLoopback turns its failure into an exception, and Listening adds the listen call.
 * The classes near the end keep the resulting BoundSocket as a member, so their port stays taken
 * while the object lives. SendLine and TcpPortListens take a bare port number instead and work on
 * sockets that others hold.
 */
#include "support/net_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvanel::test {
namespace {

using yelt::common::UniqueFd;

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

UniqueFd Socket(int family, int type) {
    UniqueFd fd(::socket(family, type | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    return fd;
}

// A socket bound to 127.0.0.1:port (0: the kernel's choice), or an invalid
// one and bind's errno value in *error when that port is taken.
BoundSocket TryBind(int type, int port, int* error = nullptr) {
    BoundSocket bound{Socket(AF_INET, type), 0};
    sockaddr_in a = Loopback(port);
    if (::bind(bound.fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Copied out before bound is destroyed on return, since later calls may overwrite errno.
        if (error != nullptr) {
            *error = errno;
        }
        return {};
    }
    // After a bind to port 0 the address still says 0; getsockname fills in the port the kernel
    // picked, in network byte order.
    socklen_t len = sizeof a;
    if (::getsockname(bound.fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    }
    bound.port = ntohs(a.sin_port);
    return bound;
}

BoundSocket Listening(int type) {
    BoundSocket bound = BindLoopback(type);
    if (::listen(bound.fd.Get(), 8) != 0) {
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    }
    return bound;
}

}  // namespace

BoundSocket BindLoopback(int type) {
    int error = 0;
    BoundSocket bound = TryBind(type, 0, &error);
    if (!bound.fd.Valid()) {
        throw std::runtime_error(std::string("bind to a loopback port: ") + std::strerror(error));
    }
    return bound;
}

int FreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The TCP socket stays bound while UDP is tried on the same number. If the kernel gives
        // 40001 and UDP 40001 is taken, the next attempt starts over with another port.
        const BoundSocket tcp = TryBind(SOCK_STREAM, 0);
        if (tcp.fd.Valid() && TryBind(SOCK_DGRAM, tcp.port).fd.Valid()) {
            return tcp.port;
        }
    }
    throw std::runtime_error("no free port");
}

bool HasIpv6Loopback() {
    const UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return false;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // The port is left at 0, so a busy port cannot fail the bind, and the result speaks for the
    // address ::1.
    return ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void SendLine(int type, int port, const std::string& text) {
    const UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return;
    }
    sockaddr_in a = Loopback(port);
    const std::string line = text + "\n";
    // For UDP, connect just sets the destination, so one send serves both types. MSG_NOSIGNAL
    // keeps a closed TCP peer from ending the test with SIGPIPE.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        (void)!::send(fd.Get(), line.data(), line.size(), MSG_NOSIGNAL);
    }
}

ClosedTcpPort::ClosedTcpPort() : socket_(BindLoopback(SOCK_STREAM)) {}

SilentServer::SilentServer() : socket_(Listening(SOCK_STREAM)) {}

LoopbackListeners::LoopbackListeners() : udp_(BindLoopback(SOCK_DGRAM)), tcp_(Listening(SOCK_STREAM)) {}

bool LoopbackListeners::Reached() const {
    // A listening socket polls readable once a connection is queued, so no accept is needed.
    // Nothing is taken off either queue here, so a later call sees the same arrival again.
    pollfd p[2] = {{udp_.fd.Get(), POLLIN, 0}, {tcp_.fd.Get(), POLLIN, 0}};
    return ::poll(p, 2, 200) > 0;
}

bool TcpPortListens(int port) {
    char wanted[8];
    // The tables show a port as four upper-case hex digits after the address: 8080 becomes
    // ":1F90".
    snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN. Comparing just the last five characters suits both tables, whose
            // addresses differ in length, and the size test keeps the subtraction from wrapping.
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace orvanel::test
