/*
 * Turns errors, data and module answers into Reply values and hands a finished Reply to
 * libmicrohttpd. The builders only fill in the struct and need no connection, so a worker can use
 * them while the connection is suspended; QueueReply alone deals with the library. A download's
 * headers are filtered on the way, and its content type is worked out from them.
 */
#include "http_reply.h"

#include <memory>

#include "orvanel_host/answer_json.h"
#include "page_files.h"
#include "request_text.h"

namespace orvanel::host {

namespace {

// Gives up only the creator's reference: a queued response is held by the library until it is
// sent, so destroying it after queueing is right.
struct ResponseDestroyer {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDestroyer>;

// A header of the module's passes only when it can neither split the answer
// nor contradict what the server itself says of the body's framing.
bool HeaderAllowed(const std::string& name, const std::string& value) {
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7f || c == ':') {
            return false;
        }
    }
    for (unsigned char c : value) {
        // Refuses CR and LF, which would begin a new header line, along with the other control
        // bytes except tab. Bytes from 0x80 up pass here, though not in a name.
        if ((c < ' ' && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    for (std::string_view framing : {"content-length", "transfer-encoding", "connection", "content-type"}) {
        if (EqualsIgnoringCase(name, framing)) {
            return false;
        }
    }
    return true;
}

// The file name of a Content-Disposition value: what follows filename=,
// quotes taken off.
std::string DispositionFileName(std::string_view value) {
    const std::size_t at = value.find("filename=");
    if (at == std::string_view::npos) {
        return "";
    }
    // 9 is the length of "filename=". The value attachment; filename="log.txt"; size=5 gives
    // log.txt; with no closing quote, the rest of the value is taken.
    std::string_view name = value.substr(at + 9);
    if (!name.empty() && name.front() == '"') {
        name.remove_prefix(1);
        const std::size_t end = name.find('"');
        return std::string(name.substr(0, end));
    }
    return std::string(name.substr(0, name.find(';')));
}

}  // namespace

Reply ErrorReply(unsigned status, std::string_view reason, int code) {
    Json::Value error(Json::objectValue);
    // A code of 0 means that the caller has none of its own, so a 404 without one is reported with
    // code 404.
    error["code"] = code != 0 ? code : static_cast<int>(status);
    error["reason"] = std::string(reason);
    Reply reply;
    reply.status = status;
    reply.body = "{\"success\":false,\"error\":" + host::CompactJson(error) + "}";
    return reply;
}

Reply SuccessReply(const Json::Value& data) {
    Reply reply;
    reply.body = host::AnswerLine(host::Answer::Success(data));
    return reply;
}

Reply AnswerReply(const host::Answer& answer) {
    Reply reply;
    if (answer.kind != host::Answer::Kind::kDownload) {
        reply.body = host::AnswerLine(answer);
        return reply;
    }
    reply.contentType = "application/octet-stream";
    for (const auto& [name, value] : answer.headers) {
        // The name "x" always passes, so this checks the value alone; the real name is on the
        // refused list. An empty or unfit value falls through to the next test and is dropped
        // there by its name.
        if (EqualsIgnoringCase(name, "content-type") && HeaderAllowed("x", value) && !value.empty()) {
            reply.contentType = value;
            continue;
        }
        if (!HeaderAllowed(name, value)) {
            continue;
        }
        if (EqualsIgnoringCase(name, "content-disposition")) {
            const std::string file = DispositionFileName(value);
            // The default type stands for one not yet chosen, so a more specific type seen earlier
            // is kept. A usable Content-Type header that comes later overwrites the type found
            // here.
            if (!file.empty() && reply.contentType == "application/octet-stream") {
                reply.contentType = ContentTypeFor(file);
            }
        }
        reply.headers.emplace_back(name, value);
    }
    reply.body = answer.body;
    return reply;
}

MHD_Result QueueReply(MHD_Connection* connection, const Reply& reply) {
    // The library copies the body, so the reply may be destroyed once this function returns. The
    // cast only satisfies the parameter's non-const type.
    ResponsePtr response(MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                         MHD_RESPMEM_MUST_COPY));
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response.get(), "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : reply.headers) {
        MHD_add_response_header(response.get(), name.c_str(), value.c_str());
    }
    return MHD_queue_response(connection, reply.status, response.get());
}

}  // namespace orvanel::host
