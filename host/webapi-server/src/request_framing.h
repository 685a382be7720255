// How a request's message is framed and addressed, checked once its header
// is in and before anything of its body is taken (RFC 9112): one body
// length that both ends agree on, so that nothing of one request is read as
// the next.
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "http_reply.h"

namespace orvanel::host {

// The header fields that decide the framing, each line as sent.
struct RequestHead {
    std::string version;
    std::vector<std::string> hosts;
    std::vector<std::string> contentLengths;
    std::vector<std::string> transferEncodings;
};

// The fields of the request whose header is in on the connection; version
// as the library hands it on ("HTTP/1.1").
RequestHead ReadRequestHead(MHD_Connection* connection, const char* version);

struct FramingVerdict {
    // Answered instead of the request.
    std::optional<Reply> refusal;
    // The connection is closed after the answer: what follows the message
    // cannot be told apart from a next request with certainty.
    bool closeAfter = false;
};

// An HTTP/1.1 request without one Host is 400; differing Content-Lengths
// are 400; a transfer coding other than chunked is 501; Transfer-Encoding in
// HTTP/1.0 is 400. The connection is closed after each of these, and after a
// message that had both Content-Length and Transfer-Encoding (framed by the
// chunks alone).
FramingVerdict CheckFraming(const RequestHead& head);

// MHD_OPTION_UNESCAPE_CALLBACK: %HH decoded in place as the library does,
// and a NUL that it decodes noted on the connection, since what follows it
// is lost to every C string the library hands on.
std::size_t UnescapeTarget(void* cls, MHD_Connection* connection, char* text);

}  // namespace orvanel::host
