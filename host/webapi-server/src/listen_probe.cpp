/*
 * Tries the address with a socket of its own and turns a failed bind into a sentence for the
 * operator. The socket is bound but never listens, and UniqueFd closes it on return, which frees
 * the port for the real listener.
 */
#include "listen_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/error_text.h"
#include "common/unique_fd.h"

namespace orvanel::host {
namespace {

int PortOf(const ListenAddress& listen) {
    if (listen.ipv6) {
        sockaddr_in6 in6{};
        // Copied out rather than cast, so that the generic storage is not read through another
        // type.
        std::memcpy(&in6, &listen.address, sizeof in6);
        return ntohs(in6.sin6_port);
    }
    sockaddr_in in4{};
    std::memcpy(&in4, &listen.address, sizeof in4);
    return ntohs(in4.sin_port);
}

std::string Reason(int error, const ListenAddress& listen, int port) {
    switch (error) {
    case EADDRINUSE:
        return "port " + std::to_string(port) + " is in use (another program listens on it)";
    case EADDRNOTAVAIL:
        return listen.host + " is not an address of this machine";
    case EACCES:
        return "port " + std::to_string(port) + " is below 1024, which only root may take";
    default:
        return yelt::common::ErrorText(error);
    }
}

}  // namespace

std::string ProbeListen(const ListenAddress& listen) {
    const int port = PortOf(listen);
    const std::string where = "cannot listen on " + listen.host + ":" + std::to_string(port) + ": ";
    const yelt::common::UniqueFd fd(::socket(listen.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return where + yelt::common::ErrorText(errno);
    }
    // Without SO_REUSEADDR, connections of an earlier server still in TIME_WAIT could make the
    // bind fail.
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listen.ipv6) {
        ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&listen.address), listen.length) != 0) {
        return where + Reason(errno, listen, port);
    }
    return "";
}

}  // namespace orvanel::host
