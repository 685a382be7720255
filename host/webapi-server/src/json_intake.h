// A JSON body: held in memory up to its bound and read into a call's
// parameters once it is all in.
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "exchange.h"
#include "http_reply.h"

namespace orvanel::host {

// The refusal of a body whose declared length is past the bound, before any
// of it is read.
std::optional<Reply> RefuseLongJson(std::optional<std::uint64_t> length, const BodyLimits& limits);

// A piece of the body. Past the bound the body is dropped and refused once
// it is all read; far past it (a body without a declared length) MHD_NO cuts
// the connection.
MHD_Result TakeJson(Exchange& exchange, const char* data, std::size_t size);

// The body as the call's parameters (an empty body is {}); the refusal when
// it is no JSON object, or names a parameter that is the server's to set.
std::optional<Reply> ReadJsonFields(Exchange& exchange);

}  // namespace orvanel::host
