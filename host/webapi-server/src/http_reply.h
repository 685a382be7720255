// What the server sends for one request, made before it is handed to the
// HTTP library, so that a worker thread can make it while the connection
// waits.
#pragma once

#include <microhttpd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanel_host/answer.h"

namespace orvanel::host {

struct Reply {
    unsigned status = MHD_HTTP_OK;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The server's own refusal: {"success":false,"error":{"code":CODE,"reason":
// REASON}}, CODE being the HTTP status unless a host code says more.
Reply ErrorReply(unsigned status, std::string_view reason, int code = 0);

// {"success":true,"data":DATA}.
Reply SuccessReply(const Json::Value& data);

// A module's answer: its JSON line with 200 whatever the module answered,
// since the envelope says success or failure; a download as the file's bytes
// with the module's headers and a content type that fits the file's name.
Reply AnswerReply(const host::Answer& answer);

// Queues the reply with the headers that every answer carries. MHD_NO when
// the library refuses it (the connection is then closed).
MHD_Result QueueReply(MHD_Connection* connection, const Reply& reply);

}  // namespace orvanel::host
