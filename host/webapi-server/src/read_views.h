// The server's own read-only views for the admin page, each answered with
// GET to a signed-in session without its CSRF token (a GET changes nothing,
// and another site's page cannot read the answer), on the HTTP thread,
// without the package's lock: they read small files that are replaced whole
// or appended, each within a bound.
//
//   GET /webapi/client/status  the client service's state (client_state.h)
//                              and the product's version
//   GET /webapi/client/log     the last lines about forwarding and calls,
//                              newest first
//   GET /webapi/client/ca      the uploaded CA certificate (ca_info.h)
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

namespace orvanel::host {

struct ReadView {
    std::string_view path;
    Json::Value (*answer)(const std::string& packageRoot);
};

// The view of the path; nullptr when it is none.
const ReadView* FindReadView(std::string_view path);

// The most lines the log view gives.
inline constexpr std::size_t kLogViewLines = 100;

// The log view's data: {"lines": [{"time": UTC or null, "source": "client" or
// "server", "text": TEXT}, ...]}, newest first, each text escaped as a log
// line is (control bytes as \xHH).
Json::Value LogView(const std::string& packageRoot);

}  // namespace orvanel::host
