// Ports and sockets that tests point the sender at.
#pragma once

#include <string>

namespace yelt::syslog::testing {

// A port free for TCP and UDP on loopback just now.
int FreePort();

// Sends text and a line feed to 127.0.0.1:port over TCP (SOCK_STREAM, one
// connection) or UDP (SOCK_DGRAM); a failure is silent, for callers that
// look for the line at the other end.
void SendLine(int type, int port, const std::string& text);

// A loopback TCP port that is bound but not listening, so a connection to it
// is refused, and no other program can take it meanwhile.
class ClosedTcpPort {
public:
    ClosedTcpPort();
    ~ClosedTcpPort();
    ClosedTcpPort(const ClosedTcpPort&) = delete;
    ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback TCP port that completes connections (in the kernel's backlog)
// and never reads or writes.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace yelt::syslog::testing
