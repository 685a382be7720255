// The server's certificate and key checked as the HTTP library will load
// them, through GnuTLS, before they are handed over: the library's failure to
// start says nothing of why.
#pragma once

#include <string>

#include "server_config.h"

namespace orvanel::host {

// Throws std::runtime_error naming the file at fault and the reason: a
// certificate file with no certificate (a key given in its place), a key
// file with no key (garbage, a certificate in its place), an encrypted key,
// or a key that is not the certificate's. The paths are for the messages.
void CheckTlsPair(const TlsMaterial& tls, const std::string& certPath, const std::string& keyPath);

}  // namespace orvanel::host
