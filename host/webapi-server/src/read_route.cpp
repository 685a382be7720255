// The server's read-only views (read_views.h): GET, signed in by the
// session's cookie alone, answered on the HTTP thread.
#include "connection_values.h"
#include "exchange.h"
#include "http_reply.h"
#include "json_intake.h"
#include "read_views.h"
#include "request_origin.h"
#include "server.h"

namespace orvanel::host {

MHD_Result Server::BeginRead(MHD_Connection* connection, Exchange& exchange, const ReadView& view) {
    if (exchange.method != MHD_HTTP_METHOD_GET && exchange.method != MHD_HTTP_METHOD_HEAD) {
        Reply reply = ErrorReply(MHD_HTTP_METHOD_NOT_ALLOWED, "this view takes GET only");
        reply.headers.emplace_back(MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        return Respond(connection, exchange, reply);
    }
    if (std::optional<Reply> refusal = RefuseForeignRequest(connection, config_.tls.has_value(), config_.serverNames)) {
        return Respond(connection, exchange, *refusal);
    }
    // The page's own refresh does not keep a session from ending when idle.
    const char* cookie = MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kCookieName);
    if (cookie == nullptr || !sessions_.Touch(cookie, false)) {
        return Respond(connection, exchange, ErrorReply(MHD_HTTP_UNAUTHORIZED, "not signed in, or the session ended"));
    }
    exchange.route = Route::kRead;
    exchange.view = &view;
    return MHD_YES;
}

MHD_Result Server::FinishRead(MHD_Connection* connection, Exchange& exchange) {
    return Respond(connection, exchange, SuccessReply(exchange.view->answer(config_.packageRoot)));
}

}  // namespace orvanel::host
