/*
 * Decides whether a request was addressed to this server and made by one of its own pages, and
 * builds the 403 or 415 reply when it was not. The accepted host texts are worked out anew for
 * each connection, from the local end of its socket and the configured names. Host, Sec-Fetch-Site
 * and Origin are then checked in that order, and the first mismatch settles the answer. An empty
 * optional means that the request may go on.
 */
#include "request_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "connection_values.h"
#include "request_text.h"

namespace orvanel::host {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The connection's own end: its address as a URL writes it, and its port;
// nullopt for a socket that has none (a socket pair).
struct LocalEnd {
    std::vector<std::string> hosts;
    int port = 0;
};

// Asks the kernel which local address the client reached, so a server listening on all addresses
// still gets the one in use. A family other than IPv4 or IPv6 gives nullopt.
std::optional<LocalEnd> LocalEndOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) {
        return std::nullopt;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    LocalEnd end;
    char text[INET6_ADDRSTRLEN] = {};
    bool loopback = false;
    if (address.ss_family == AF_INET) {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
        end.hosts.push_back(text);
        end.port = ntohs(in4.sin_port);
        loopback = (ntohl(in4.sin_addr.s_addr) >> 24) == 127;
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        end.hosts.push_back("[" + std::string(text) + "]");
        end.port = ntohs(in6.sin6_port);
        loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            // An IPv4 client of a socket that takes both.
            inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text);
            end.hosts.push_back(text);
            loopback = loopback || in6.sin6_addr.s6_addr[12] == 127;
        }
    } else {
        return std::nullopt;
    }
    if (loopback) {
        end.hosts.push_back("localhost");
    }
    return end;
}

// Lowers only the request's side, so `hosts` must already be in lower case. The whole text has to
// match, port included.
bool Served(std::string_view host, const std::vector<std::string>& hosts) {
    return std::find(hosts.begin(), hosts.end(), Lower(host)) != hosts.end();
}

Reply Foreign(const std::string& reason) { return ErrorReply(MHD_HTTP_FORBIDDEN, reason); }

}  // namespace

std::vector<std::string> ServedHosts(MHD_Connection* connection, bool tls, const std::vector<std::string>& names) {
    const int defaultPort = tls ? 443 : 80;
    std::vector<std::string> served;
    std::optional<LocalEnd> end = LocalEndOf(connection);
    std::vector<std::string> all = end ? end->hosts : std::vector<std::string>{};
    for (const std::string& name : names) {
        // Lowered here because Served compares against these texts as they stand.
        all.push_back(Lower(name));
    }
    for (const std::string& host : all) {
        if (!end) {
            // No port to name: a socket pair handed in by the process.
            served.push_back(host);
            continue;
        }
        served.push_back(host + ":" + std::to_string(end->port));
        if (end->port == defaultPort) {
            served.push_back(host);
        }
    }
    return served;
}

std::optional<Reply> RefuseForeignRequest(std::string_view host, std::string_view origin, std::string_view fetchSite,
                                          bool tls, const std::vector<std::string>& hosts) {
    if (!Served(host, hosts)) {
        return Foreign("the Host header names no address of this server");
    }
    const std::string site = Lower(fetchSite);
    // The values "same-origin" and "none" pass, and so does an absent header, which arrives here
    // as empty text.
    if (site == "cross-site" || site == "same-site") {
        return Foreign("the request comes from another site's page");
    }
    if (!origin.empty()) {
        const std::string_view scheme = tls ? "https://" : "http://";
        if (origin.substr(0, scheme.size()) != scheme || !Served(origin.substr(scheme.size()), hosts)) {
            return Foreign("the request comes from another site's page");
        }
    }
    return std::nullopt;
}

std::optional<Reply> RefuseForeignRequest(MHD_Connection* connection, bool tls, const std::vector<std::string>& names) {
    auto value = [connection](const char* name) {
        const char* text = Header(connection, name);
        // A string_view must not be built from a null pointer, so a missing header becomes empty
        // text.
        return std::string_view(text == nullptr ? "" : text);
    };
    return RefuseForeignRequest(value(MHD_HTTP_HEADER_HOST), value(MHD_HTTP_HEADER_ORIGIN), value("Sec-Fetch-Site"),
                                tls, ServedHosts(connection, tls, names));
}

std::optional<Reply> RefuseNonJsonLogin(MHD_Connection* connection) {
    const char* type = Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
    // A missing Content-Type is classified as kNone and refused like any other type that is not
    // JSON.
    if (ClassifyMediaType(type == nullptr ? "" : type) != MediaType::kJson) {
        return ErrorReply(MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "the login's body must be application/json");
    }
    return std::nullopt;
}

}  // namespace orvanel::host
