// Where a state-changing request comes from and whom it is addressed to.
//
// The Host must name this server as a client reaches it: the address and
// port that the connection arrived at ("127.0.0.1:5080", "[::1]:5080", the
// machine's own address for a server that listens on all of them),
// "localhost" with that port when it is a loopback address, or a name given
// with --server-name. The port may be left out only when it is the scheme's
// own (80, 443). Another name is what a page of another site sees when it
// makes a browser reach this server under a name of its own (DNS
// rebinding).
//
// A browser's request names the page that made it: Origin must be this
// server's own scheme and one of those hosts, and Sec-Fetch-Site must not be
// cross-site or same-site. A request without either (a command-line client)
// is taken as it is.
#pragma once

#include <microhttpd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_reply.h"

namespace orvanel::host {

// The host[:port] texts, in lower case, that name the server on this
// connection.
std::vector<std::string> ServedHosts(MHD_Connection* connection, bool tls, const std::vector<std::string>& names);

// 403 when the request is not addressed to one of `hosts` or comes from
// another site's page.
std::optional<Reply> RefuseForeignRequest(std::string_view host, std::string_view origin, std::string_view fetchSite,
                                          bool tls, const std::vector<std::string>& hosts);

// Both, with the connection's headers.
std::optional<Reply> RefuseForeignRequest(MHD_Connection* connection, bool tls, const std::vector<std::string>& names);

// 415 unless the body is declared application/json: a form of another
// site's page (no preflight) cannot send that type, so it cannot spend the
// login throttle of its visitor's address.
std::optional<Reply> RefuseNonJsonLogin(MHD_Connection* connection);

}  // namespace orvanel::host
