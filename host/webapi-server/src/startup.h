// What the server needs before it serves, resolved from the command line:
// the password's stored form and the TLS certificate and key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "listen_address.h"
#include "options.h"
#include "server_config.h"

namespace orvanel::host {

struct PasswordSetup {
    // The stored form the server checks logins against.
    std::string hash;
    // Set when the stored form is new and must be saved once the server
    // serves: the hash of --password-file, or of a password made now.
    bool save = false;
    // The password made now, to be shown once; empty otherwise.
    std::string madePassword;
    // For standard error: a --password-file that is a symbolic link, or that
    // others may read.
    std::vector<std::string> warnings;
};

// --password-file sets the password; without it the stored hash is kept, and
// without one a random password is made, unless `makeFirst` is false: then
// there is none (an empty hash) until --set-password stores one. Throws
// std::runtime_error.
PasswordSetup ChoosePassword(const std::string& packageRoot, const std::optional<std::string>& passwordFile,
                             bool makeFirst = true);

// The certificate and key that the server serves HTTPS with: --tls-cert and
// --tls-key when given, else on an address that is not loopback the package's
// service/conf/keys/server.crt and server.key, made by the package's
// certificate script when missing; nullopt for plain HTTP on loopback.
// Throws std::runtime_error when they cannot be had, when the key may be read
// by others than its owner and group, or when the pair would not load
// (CheckTlsPair).
std::optional<TlsMaterial> ChooseTls(const Options& options, const ListenAddress& listen,
                                     const std::string& packageRoot);

}  // namespace orvanel::host
