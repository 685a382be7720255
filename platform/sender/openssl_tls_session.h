// The TLS session with OpenSSL; built into the TLS library only.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sender/socket_io.h"
#include "sender/tls_session.h"

namespace yelt::sender {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

class OpenSslTlsSession final : public TlsSession {
public:
    OpenSslTlsSession() = default;

    std::optional<Failure> Handshake(int fd, const std::string& server, const std::string& caDir) override;
    std::optional<Failure> Write(std::string_view data) override;
    std::optional<Failure> ShutdownAndReadBack() override;

private:
    // Reads until the deadline for the server's answer; the alert it sent,
    // or nothing when it closed or stayed silent.
    std::optional<Failure> ReadBack(Clock::time_point deadline);
    // After a write failed because the server reset the connection: the alert
    // it sent before, which says why, if it is still to be read.
    std::optional<Failure> AlertBeforeReset(Failure writeFailure);

    int fd_ = -1;
    SslCtxPtr ctx_;
    SslPtr ssl_;
};

}  // namespace yelt::sender
