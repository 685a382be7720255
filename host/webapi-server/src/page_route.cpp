// The admin page's files, answered from memory.
#include "exchange.h"
#include "http_reply.h"
#include "server.h"

namespace orvanel::host {

MHD_Result Server::ServePage(MHD_Connection* connection, Exchange& exchange) {
    const std::string method = exchange.method;
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
        Reply reply = ErrorReply(MHD_HTTP_METHOD_NOT_ALLOWED, "the page takes GET and HEAD only");
        reply.headers.emplace_back(MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        return Respond(connection, exchange, reply);
    }
    // The library leaves the body out for HEAD by itself, so both methods share one response.
    MHD_Response* response = page_.Find(exchange.path, exchange.closeAfter);
    if (response == nullptr) {
        return Respond(connection, exchange, ErrorReply(MHD_HTTP_NOT_FOUND, "no such page"));
    }
    // The shared response is queued directly, not through Respond, so the route and status are
    // recorded here. It is not destroyed after queuing, because page_ keeps it for later requests.
    exchange.route = Route::kAnswered;
    exchange.status = MHD_HTTP_OK;
    return MHD_queue_response(connection, MHD_HTTP_OK, response);
}

}  // namespace orvanel::host
