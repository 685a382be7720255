// The TLS session with OpenSSL; built into the TLS library only.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/openssl_owners.h"
#include "sender/socket_io.h"
#include "sender/tls_session.h"

namespace yelt::sender {

using common::SslCtxPtr;
using common::SslPtr;

class OpenSslTlsSession final : public TlsSession {
public:
    OpenSslTlsSession() = default;

    std::optional<Failure> Handshake(int fd, const Destination& destination) override;
    std::optional<Failure> Write(std::string_view data) override;
    std::optional<Failure> ShutdownAndReadBack() override;

private:
    // Reads until the deadline for the server's answer; the alert it sent,
    // or nothing when it closed or stayed silent.
    std::optional<Failure> ReadBack(Clock::time_point deadline);
    // After a write failed because the server reset the connection: the alert
    // it sent before, which says why, if it is still to be read.
    std::optional<Failure> AlertBeforeReset(Failure writeFailure);

    // Sets the client certificate on the context when its files are there
    // and usable; else says in noCertificate_ why there is none.
    void LoadClientCertificate(const Destination& destination);
    // After a handshake in which the server asked for our certificate: the
    // server's refusal (an alert, or a close) within kTlsReadBack.
    std::optional<Failure> AwaitAcceptance();
    // The cause of a refusal by the server, which names this appliance's
    // certificate when the server had asked for one.
    std::string RefusalCause(const std::string& detail) const;
    // What the server's alert said, else the queued OpenSSL error.
    std::string AlertOr(const char* fallback);
    static void OnMessage(int write, int version, int contentType, const void* buf, size_t len, SSL* ssl, void* arg);

    int fd_ = -1;
    bool certificateAsked_ = false;
    bool certificateLoaded_ = false;
    std::string noCertificate_;
    int alertReceived_ = -1;  // the description of the server's alert
    SslCtxPtr ctx_;
    SslPtr ssl_;
};

}  // namespace yelt::sender
