// Loopback ports and sockets that tests point senders at, and that tell what
// reached them.
#pragma once

#include <string>

#include "common/unique_fd.h"

namespace orvanel::test {

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to a loopback port of
// the kernel's choice, not listening yet.
struct BoundSocket {
    yelt::common::UniqueFd fd;
    int port = 0;
};
// Throws when no socket can be had.
BoundSocket BindLoopback(int type);

// A port free for TCP and UDP on loopback just now.
int FreePort();

// Whether a TCP socket listens on port (IPv4 or IPv6), read from the kernel's
// tables. A probe connection would not do: a TLS receiver takes a connection
// closed before its handshake for a refused one, and would log it.
bool TcpPortListens(int port);

// Whether this machine has an IPv6 loopback address to bind to.
bool HasIpv6Loopback();

// Sends text and a line feed to 127.0.0.1:port over TCP (SOCK_STREAM, one
// connection) or UDP (SOCK_DGRAM); a failure is silent, for callers that
// look for the line at the other end.
void SendLine(int type, int port, const std::string& text);

// A loopback TCP port that is bound but not listening, so a connection to it
// is refused, and no other program can take it meanwhile.
class ClosedTcpPort {
public:
    ClosedTcpPort();
    int Port() const { return socket_.port; }

private:
    BoundSocket socket_;
};

// A loopback TCP port that completes connections (in the kernel's backlog)
// and never reads or writes.
class SilentServer {
public:
    SilentServer();
    int Port() const { return socket_.port; }

private:
    BoundSocket socket_;
};

// A UDP socket and a listening TCP socket on loopback, each on a port of its
// own, that tell whether a datagram or a connection reached them.
class LoopbackListeners {
public:
    LoopbackListeners();
    int UdpPort() const { return udp_.port; }
    int TcpPort() const { return tcp_.port; }
    // Whether anything came in, looked for during a fifth of a second.
    bool Reached() const;

private:
    BoundSocket udp_;
    BoundSocket tcp_;
};

}  // namespace orvanel::test
