// Whether the server can listen where it is asked to, tried before the HTTP
// library starts, whose failure to start says nothing of why.
#pragma once

#include <string>

#include "listen_address.h"

namespace orvanel::host {

// Binds a socket to the address as the library's listening socket would be
// bound (SO_REUSEADDR, IPv6 only for an IPv6 address) and closes it again.
// Empty when the bind succeeds, else "cannot listen on ADDR:PORT: " and the
// reason: the port in use, an address not of this machine, a port that only
// root may take, or the system's reason.
std::string ProbeListen(const ListenAddress& listen);

}  // namespace orvanel::host
