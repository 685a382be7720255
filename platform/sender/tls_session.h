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

    // Verifies the server's chain against a CA directory of subject-hash
    // links. `server` is the text the user gave: an address is matched
    // against the certificate's IP entries, a name against its DNS entries
    // (and sent as SNI).
    virtual std::optional<Failure> Handshake(int fd, const std::string& server, const std::string& caDir) = 0;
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
inline constexpr const char* kTlsSessionFactoryName = "yelt_syslog_tls_new_session_v1";
using TlsSessionFactory = void (*)(std::unique_ptr<TlsSession>* out);

}  // namespace yelt::sender

extern "C" void yelt_syslog_tls_new_session_v1(std::unique_ptr<yelt::sender::TlsSession>* out);
