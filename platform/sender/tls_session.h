// A TLS client session over a connected non-blocking TCP socket, as the
// sender uses it. The implementation, with OpenSSL, lives in the TLS library
// (libyeltsyslogtls.so), which the sender loads on its first TLS connection:
// a process that sends only over UDP or plain TCP never loads libssl and
// libcrypto.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sender/syslog_sender.h"

namespace yelt::sender {

class TlsSession {
public:
    virtual ~TlsSession() = default;
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Verifies the server's chain against the destination's CA directory of
    // subject-hash links. Its `server` is the text the user gave: an address
    // is matched against the certificate's IP entries, a name against its DNS
    // entries (and sent as SNI). A server that asks for a client certificate
    // is shown the destination's, when its files are there, and is given
    // kTlsReadBack to refuse it: its alert or its close then fails the
    // handshake, with a cause that says the server refused this appliance.
    virtual std::optional<Failure> Handshake(int fd, const Destination& destination) = 0;
    virtual std::optional<Failure> Write(std::string_view data) = 0;
    // Sends close_notify and reads, within kTlsReadBack, what the server
    // answers: an alert fails; its close_notify, a plain close or silence is
    // success.
    virtual std::optional<Failure> ShutdownAndReadBack() = 0;

protected:
    TlsSession() = default;
};

// The TLS library's file name, loaded from the sender's own directory (the
// package's lib directory, or the build tree's lib/), and its one entry
// point: stores a new session in *out.
inline constexpr const char* kTlsLibraryFile = "libyeltsyslogtls.so";
inline constexpr const char* kTlsSessionFactoryName = "yelt_syslog_tls_new_session_v2";
using TlsSessionFactory = void (*)(std::unique_ptr<TlsSession>* out);

}  // namespace yelt::sender

extern "C" void yelt_syslog_tls_new_session_v2(std::unique_ptr<yelt::sender::TlsSession>* out);
