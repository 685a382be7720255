/*
 * Splits the text at its last colon, reads the port, and lets the brackets alone decide between
 * IPv6 and IPv4 before inet_pton fills the matching socket address.
 */
#include "listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "orvanel_host/command_line_args.h"

namespace orvanel::host {

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
    // The last colon, since an IPv6 address has its own: "[::1]:5080" splits into "[::1]" and
    // "5080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    std::optional<uint32_t> port = host::ParseDecimal(text.substr(colon + 1), 65535);
    if (!port) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    ListenAddress result;
    if (host.front() == '[') {
        // Fewer than three characters leaves nothing between the brackets, as in "[]".
        if (host.size() < 3 || host.back() != ']') {
            return std::nullopt;
        }
        const std::string bare = host.substr(1, host.size() - 2);
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<uint16_t>(*port));
        if (inet_pton(AF_INET6, bare.c_str(), &in6.sin6_addr) != 1) {
            return std::nullopt;
        }
        result.ipv6 = true;
        result.loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
        result.length = sizeof in6;
        std::memcpy(&result.address, &in6, sizeof in6);
    } else {
        sockaddr_in in4{};
        in4.sin_family = AF_INET;
        in4.sin_port = htons(static_cast<uint16_t>(*port));
        if (inet_pton(AF_INET, host.c_str(), &in4.sin_addr) != 1) {
            return std::nullopt;
        }
        result.loopback = (ntohl(in4.sin_addr.s_addr) >> 24) == 127;
        result.length = sizeof in4;
        std::memcpy(&result.address, &in4, sizeof in4);
    }
    // The brackets stay on, so that host and ":port" can be joined as they are.
    result.host = host;
    return result;
}

}  // namespace orvanel::host
