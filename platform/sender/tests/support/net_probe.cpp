/*
 * Opens IPv4 loopback sockets for tests: to find a port free for both TCP and UDP, to send one
 * line, and to hold a port in a chosen state. The bound sockets come from one helper, which lets
 * the kernel choose when asked for port 0 and reports the number it got. The two classes keep such
 * a descriptor until they are destroyed, so the port stays taken that long.
 */
#include "net_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace yelt::syslog::testing {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket bound to a kernel-chosen loopback port; its port in *port.
int BoundSocket(int type, int port, int* boundPort) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    // After a bind to port 0 the structure still says 0; only getsockname tells the number the
    // kernel chose.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *boundPort = ntohs(a.sin_port);
    return fd;
}

}  // namespace

int FreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int port = 0;
        int tcp = BoundSocket(SOCK_STREAM, 0, &port);
        if (tcp < 0) continue;
        int same = 0;
        // The TCP socket stays open while UDP tries the same number, so a port counts as free only
        // when both hold it at once; if UDP is refused, the next attempt starts with a new port.
        int udp = BoundSocket(SOCK_DGRAM, port, &same);
        close(tcp);
        if (udp >= 0) {
            close(udp);
            return port;
        }
    }
    throw std::runtime_error("no free port");
}

void SendLine(int type, int port, const std::string& text) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a = Loopback(port);
    std::string line = text + "\n";
    // On a UDP socket connect only sets the peer, so the same send serves both types. MSG_NOSIGNAL
    // turns a closed connection into an error instead of a SIGPIPE that would end the test
    // program.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    close(fd);
}

ClosedTcpPort::ClosedTcpPort() { fd_ = BoundSocket(SOCK_STREAM, 0, &port_); }
ClosedTcpPort::~ClosedTcpPort() { close(fd_); }

SilentServer::SilentServer() {
    fd_ = BoundSocket(SOCK_STREAM, 0, &port_);
    if (listen(fd_, 8) < 0) throw std::runtime_error("listen");
}
SilentServer::~SilentServer() { close(fd_); }

}  // namespace yelt::syslog::testing
