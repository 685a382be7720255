// A TLS client session over a connected non-blocking TCP socket, with the
// server's chain verified against a CA directory of subject-hash links and
// its name or address verified against its certificate.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "socket_io.h"
#include "syslog_sender.h"

namespace yelt::syslog {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

class TlsSession {
public:
    // `server` is the text the user gave: an address is matched against the
    // certificate's IP entries, a name against its DNS entries (and sent as
    // SNI).
    std::optional<Failure> Handshake(int fd, const std::string& server, const std::string& caDir);
    std::optional<Failure> Write(std::string_view data);
    // Sends close_notify and reads, within kTlsReadBack, what the server
    // answers: an alert fails; its close_notify, a plain close or silence is
    // success.
    std::optional<Failure> ShutdownAndReadBack();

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

}  // namespace yelt::syslog
