// Where the server listens: "ADDR:PORT" read into a socket address.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace orvanel::host {

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool ipv6 = false;
    // 127.0.0.0/8 or ::1: only this machine can reach it.
    bool loopback = false;
    // The address as written in a URL: "127.0.0.1", "[::1]".
    std::string host;
};

// "127.0.0.1:5080", "[::1]:5080", "0.0.0.0:443"; numeric addresses only, so
// that no name lookup decides where the server is reached. Port 0 takes a
// free port. Nullopt when the text is none of these.
std::optional<ListenAddress> ParseListenAddress(const std::string& text);

}  // namespace orvanel::host
