// A multipart/form-data body, streamed through a MultipartReader: its fields
// become text parameters, and each file part named F a private file of the
// server's whose path is the parameter F_tmp.
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "exchange.h"
#include "http_reply.h"

namespace orvanel::host {

// Prepares the reading; the refusal when the declared length is past the
// bound or the body's boundary cannot be read.
std::optional<Reply> BeginMultipart(std::string_view contentType, Exchange& exchange,
                                    std::optional<std::uint64_t> length);

// A piece of the body. A body without a declared length that runs past the
// bound is cut off (MHD_NO): reading on would let one client hold the
// server's disk.
MHD_Result TakeMultipart(Exchange& exchange, const char* data, std::size_t size);

// The body is all in: the files are closed for the handler to read. A body
// that ends before its closing boundary is refused.
void FinishMultipart(Exchange& exchange);

}  // namespace orvanel::host
