// The listening socket of a server that serves HTTPS: each new connection's
// first byte is looked at before the HTTP library gets it. A TLS handshake
// (a record of type 22) goes on to the library; anything else is plain
// HTTP sent to the HTTPS port, which the library would drop without a word,
// so it is answered here with a 400 that names the https:// address, and
// closed.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "listen_address.h"

namespace orvanel::host {

struct DoorLimits {
    // A connection that sends nothing for this long is closed unread.
    std::chrono::milliseconds firstByteWait{10000};
    // Connections waiting for their first byte at most; past it the oldest
    // is closed, so that idle connections cannot hold the door.
    std::size_t waitingMost = 128;
};

class HttpsDoor {
public:
    // Takes the connection (its socket and the peer's address); the callee
    // owns the socket from then on.
    using Handover = std::function<void(int fd, const sockaddr* address, socklen_t length)>;

    HttpsDoor() = default;
    ~HttpsDoor();
    HttpsDoor(const HttpsDoor&) = delete;
    HttpsDoor& operator=(const HttpsDoor&) = delete;

    // Binds and listens as the library would (SO_REUSEADDR, IPv6 only for an
    // IPv6 address, a backlog of 511) and starts the door's thread. Throws
    // std::runtime_error when the address cannot be listened on.
    void Start(const ListenAddress& listen, DoorLimits limits, Handover handover);
    // The port listened on (the one given, or the one port 0 took).
    int Port() const { return port_; }
    // No connection is taken from now on; the waiting ones are closed.
    void Stop();

private:
    void Run();

    yelt::common::UniqueFd listening_;
    yelt::common::UniqueFd wakeReader_;
    yelt::common::UniqueFd wakeWriter_;
    DoorLimits limits_;
    Handover handover_;
    std::string httpsBase_;
    int port_ = 0;
    std::thread thread_;
};

// What a plain HTTP request to the HTTPS port is answered with.
std::string PlainHttpRefusal(const std::string& httpsBase);

}  // namespace orvanel::host
