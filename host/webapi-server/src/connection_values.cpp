/*
 * Looks up what libmicrohttpd knows of a connection and turns it into plain strings and numbers.
 * No state is kept, and a missing value has its own result in each function.
 */
#include "connection_values.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "orvanel_host/command_line_args.h"

namespace orvanel::host {

std::string ClientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) {
        return "unknown";
    }
    // The IPv6 size is also large enough for an IPv4 address.
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
        return text;
    }
    return "local";
}

const char* Header(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

std::optional<std::uint64_t> ContentLength(MHD_Connection* connection) {
    const char* value = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::optional<uint32_t> length = host::ParseDecimal(value, UINT32_MAX);
    if (!length) {
        // An unparsable length must not look like an absent one, which BeginCall takes for an
        // empty body. The largest value instead exceeds any smaller limit it is compared with.
        return UINT64_MAX;
    }
    return *length;
}

}  // namespace orvanel::host
