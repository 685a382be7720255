/*
 * Gathers the header fields that decide where a request's body ends, and judges from them whether
 * the request may go on and whether its connection must close. ReadRequestHead fills a RequestHead
 * through the Collect callback, and CheckFraming works on that copy alone, without touching the
 * connection. UnescapeTarget runs apart from them, decoding request text and noting decoded NULs
 * on the tracked connection.
 */
#include "request_framing.h"

#include <cstring>
#include <string_view>

#include "common/log_escape.h"
#include "connection_guard.h"
#include "request_text.h"

namespace orvanel::host {

namespace {

// Repeated fields stay separate entries, since CheckFraming has to see duplicates. Returning
// MHD_YES keeps the library's iteration going.
MHD_Result Collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& head = *static_cast<RequestHead*>(cls);
    const std::string text = value == nullptr ? "" : value;
    if (EqualsIgnoringCase(key, MHD_HTTP_HEADER_HOST)) {
        head.hosts.push_back(text);
    } else if (EqualsIgnoringCase(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        head.contentLengths.push_back(text);
    } else if (EqualsIgnoringCase(key, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        head.transferEncodings.push_back(text);
    }
    return MHD_YES;
}

}  // namespace

RequestHead ReadRequestHead(MHD_Connection* connection, const char* version) {
    RequestHead head;
    head.version = version == nullptr ? "" : version;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &Collect, &head);
    return head;
}

FramingVerdict CheckFraming(const RequestHead& head) {
    FramingVerdict verdict;
    const bool http10 = head.version == MHD_HTTP_VERSION_1_0;
    // Only the exact version text of HTTP/1.0 is exempt; an empty version is held to the one-Host
    // rule too.
    if (!http10 && head.hosts.size() != 1) {
        verdict.refusal =
            ErrorReply(MHD_HTTP_BAD_REQUEST, head.hosts.empty() ? "an HTTP/1.1 request must have a Host header"
                                                                : "the request has more than one Host header");
        verdict.closeAfter = true;
        return verdict;
    }
    for (const std::string& length : head.contentLengths) {
        // Compared as text: "5" and "5 " agree, "5" and "05" do not. A lone header is compared
        // with itself and passes.
        if (Trimmed(length) != Trimmed(head.contentLengths.front())) {
            verdict.refusal = ErrorReply(MHD_HTTP_BAD_REQUEST, "the request's Content-Length headers differ");
            verdict.closeAfter = true;
            return verdict;
        }
    }
    if (head.transferEncodings.empty()) {
        return verdict;
    }
    // Set before the checks below so that each refusal among them closes the connection; it is
    // worked out anew once the coding has been accepted.
    verdict.closeAfter = true;
    if (http10) {
        verdict.refusal = ErrorReply(MHD_HTTP_BAD_REQUEST, "an HTTP/1.0 request cannot have a Transfer-Encoding");
        return verdict;
    }
    // Counted across all the header lines together: "chunked, chunked" gives 2 and an empty field
    // 0, both refused with 400, while "gzip, chunked" already ends at gzip with 501.
    std::size_t chunked = 0;
    for (const std::string& field : head.transferEncodings) {
        std::string_view rest = field;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view coding = Trimmed(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (coding.empty()) {
                continue;
            }
            if (!EqualsIgnoringCase(coding, "chunked")) {
                verdict.refusal =
                    ErrorReply(MHD_HTTP_NOT_IMPLEMENTED, "the transfer coding " + yelt::common::EscapeForLog(coding) +
                                                             " is not supported: only chunked is");
                return verdict;
            }
            ++chunked;
        }
    }
    if (chunked != 1) {
        verdict.refusal = ErrorReply(MHD_HTTP_BAD_REQUEST, "the request's Transfer-Encoding must be chunked, once");
        return verdict;
    }
    // Chunked alone frames the body; the connection ends with the message
    // only when a Content-Length said otherwise.
    verdict.closeAfter = !head.contentLengths.empty();
    return verdict;
}

std::size_t UnescapeTarget(void*, MHD_Connection* connection, char* text) {
    const std::size_t length = MHD_http_unescape(text);
    if (std::memchr(text, '\0', length) != nullptr) {
        if (TrackedConnection* tracked = ConnectionGuard::Find(connection)) {
            // "a%00b" decodes to 3 bytes; passing the length keeps the "b" that building from a C
            // string would drop.
            tracked->nulTexts.emplace_back(text, length);
        }
    }
    return length;
}

}  // namespace orvanel::host
