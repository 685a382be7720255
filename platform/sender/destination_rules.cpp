#include "sender/destination_rules.h"

#include <string>

namespace yelt::sender {

std::optional<Failure> DestinationRefusal(const Destination& destination) {
    if (destination.server.empty()) {
        return Failure{Stage::kSetup, "no server given"};
    }
    // getaddrinfo, OpenSSL's name checks and stat take a text up to its first
    // NUL: the rest would be dropped without a word, and the message would go
    // to a server (or be checked against a CA directory) other than the one
    // given.
    if (destination.server.find('\0') != std::string::npos) {
        return Failure{Stage::kSetup, "the server text holds a NUL byte"};
    }
    if (destination.tls && destination.caDir.find('\0') != std::string::npos) {
        return Failure{Stage::kSetup, "the CA directory text holds a NUL byte"};
    }
    if (destination.tls && (destination.clientCertFile.find('\0') != std::string::npos ||
                            destination.clientKeyFile.find('\0') != std::string::npos)) {
        return Failure{Stage::kSetup, "the client certificate's file name holds a NUL byte"};
    }
    if (destination.port < 1 || destination.port > 65535) {
        return Failure{Stage::kSetup, "port " + std::to_string(destination.port) + " outside 1 to 65535"};
    }
    // TLS is only defined here over TCP; a UDP destination that asks for it
    // is refused rather than sent in the clear, which would pass a test that
    // the client service could not pass.
    if (destination.tls && destination.transport == Transport::kUdp) {
        return Failure{Stage::kSetup, "TLS asked for over UDP; TLS is available over TCP only"};
    }
    return std::nullopt;
}

}  // namespace yelt::sender
