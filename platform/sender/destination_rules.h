// What a destination must be before anything goes to the network. Every
// sender of the platform (the store's test message, the client service) meets
// these rules here and nowhere else, so that a test message is refused exactly
// when the client service would refuse the same destination.
#pragma once

#include <optional>

#include "sender/syslog_sender.h"

namespace yelt::sender {

// The first rule the destination breaks, as a failure at stage "setup", or
// nullopt for one that may be resolved and connected to:
// - a server text, neither empty nor holding a NUL byte;
// - with TLS, a CA directory text without a NUL byte;
// - a port from 1 to 65535;
// - TLS over TCP only.
std::optional<Failure> DestinationRefusal(const Destination& destination);

}  // namespace yelt::sender
