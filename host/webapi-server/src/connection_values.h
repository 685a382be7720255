// What a request's connection tells of it: the peer's address and the
// request's header values.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orvanel::host {

// The peer's numeric address; "local" for a socket pair, "unknown" when the
// library cannot say.
std::string ClientAddress(MHD_Connection* connection);

// The first header of the name; nullptr when there is none.
const char* Header(MHD_Connection* connection, const char* name);

// The declared body length; nullopt when there is none, UINT64_MAX when it is
// no number.
std::optional<std::uint64_t> ContentLength(MHD_Connection* connection);

}  // namespace orvanel::host
