#include "sender/openssl_tls_session.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "sender/sender_limits.h"
#include "sender/sigpipe_guard.h"
#include "sender/socket_io.h"

namespace yelt::sender {
namespace {

std::string Millis(std::chrono::milliseconds bound) { return std::to_string(bound.count()) + " ms"; }

// The first queued OpenSSL error as text, the queue emptied.
std::string OpenSslCause(const char* fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    if (const char* reason = ERR_reason_error_string(code))
        return reason;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

bool IsAddress(const std::string& server) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, server.c_str(), &a4) == 1 || inet_pton(AF_INET6, server.c_str(), &a6) == 1;
}

std::optional<Failure> CheckCaDir(const std::string& caDir) {
    if (caDir.empty())
        return Failure{Stage::kSetup, "TLS asked for without a CA directory"};
    struct stat st;
    if (::stat(caDir.c_str(), &st) < 0)
        return Failure{Stage::kSetup, "CA directory \"" + caDir + "\": " + ErrnoCause(errno)};
    if (!S_ISDIR(st.st_mode))
        return Failure{Stage::kSetup, "CA directory \"" + caDir + "\" is not a directory"};
    return std::nullopt;
}

// Waits for what OpenSSL asked for; the failure when the bound passed.
std::optional<Failure> WaitFor(int fd, int sslError, Clock::time_point deadline, Stage stage,
                               std::chrono::milliseconds bound) {
    short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    int n = PollUntil(fd, events, deadline);
    if (n == 0)
        return Failure{stage, "timed out after " + Millis(bound)};
    if (n < 0)
        return Failure{stage, ErrnoCause(errno)};
    return std::nullopt;
}

bool IsWant(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

using common::BioPtr;
using common::PkeyPtr;
using common::X509Ptr;

// The file opened for reading, or nothing with *cause set; a missing file
// is told apart, since that is the usual way to have no certificate.
BioPtr OpenPem(const std::string& path, std::string* cause) {
    if (path.empty()) {
        *cause = "none given";
        return nullptr;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        *cause = "\"" + path + "\": " + (errno == ENOENT ? std::string("missing") : ErrnoCause(errno));
        return nullptr;
    }
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        *cause = "\"" + path + "\": " + OpenSslCause("cannot be opened");
    }
    return bio;
}

}  // namespace

void OpenSslTlsSession::LoadClientCertificate(const Destination& destination) {
    std::string cause;
    BioPtr certBio = OpenPem(destination.clientCertFile, &cause);
    if (!certBio) {
        noCertificate_ = "its certificate: " + cause;
        return;
    }
    BioPtr keyBio = OpenPem(destination.clientKeyFile, &cause);
    if (!keyBio) {
        noCertificate_ = "its key: " + cause;
        return;
    }
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        noCertificate_ = "its certificate \"" + destination.clientCertFile + "\": " + OpenSslCause("not PEM");
        return;
    }
    // No pass phrase is ever asked for: a key that needs one is unusable.
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, const_cast<char*>("")));
    if (!key) {
        noCertificate_ = "its key \"" + destination.clientKeyFile + "\": " + OpenSslCause("not PEM");
        return;
    }
    // Both or neither: a certificate whose key does not match is refused.
    if (SSL_CTX_use_cert_and_key(ctx_.get(), cert.get(), key.get(), nullptr, 1) != 1) {
        noCertificate_ = "its certificate and key: " + OpenSslCause("do not belong together");
        return;
    }
    certificateLoaded_ = true;
}

void OpenSslTlsSession::OnMessage(int write, int, int contentType, const void* buf, size_t len, SSL*, void* arg) {
    auto* self = static_cast<OpenSslTlsSession*>(arg);
    const auto* bytes = static_cast<const unsigned char*>(buf);
    if (write || len < 2) {
        return;
    }
    if (contentType == SSL3_RT_HANDSHAKE && bytes[0] == SSL3_MT_CERTIFICATE_REQUEST) {
        self->certificateAsked_ = true;
    } else if (contentType == SSL3_RT_ALERT) {
        self->alertReceived_ = bytes[1];
    }
}

std::string OpenSslTlsSession::AlertOr(const char* fallback) {
    // OpenSSL's own text names the alert and its version ("tlsv1 alert
    // unknown ca"); the alert's bare name serves when it queued none.
    return OpenSslCause(alertReceived_ < 0 ? fallback : SSL_alert_desc_string_long(alertReceived_));
}

std::string OpenSslTlsSession::RefusalCause(const std::string& detail) const {
    if (!certificateAsked_) {
        return "the server refused the session: " + detail;
    }
    if (certificateLoaded_) {
        return "the server refused this appliance's certificate: " + detail;
    }
    return "the server asked for a client certificate, and this appliance has none to present (" + noCertificate_ +
           "): " + detail;
}

std::optional<Failure> OpenSslTlsSession::AwaitAcceptance() {
    // In TLS 1.3 the server judges our certificate after its own last
    // handshake message: its verdict comes after SSL_connect, as an alert or
    // a close, and silence is consent. (Its session tickets are read and
    // kept by OpenSSL.)
    const auto deadline = Clock::now() + kTlsReadBack;
    for (;;) {
        ERR_clear_error();
        char buf[512];
        size_t got = 0;
        int rc = SSL_read_ex(ssl_.get(), buf, sizeof buf, &got);
        if (rc == 1) {
            continue;  // the server has nothing to say to a sender; drop it
        }
        int error = SSL_get_error(ssl_.get(), rc);
        if (IsWant(error)) {
            if (WaitFor(fd_, error, deadline, Stage::kTlsHandshake, kTlsReadBack)) {
                return std::nullopt;
            }
            continue;
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0 && alertReceived_ < 0) {
            const int sysError = errno;
            ERR_clear_error();
            return Failure{Stage::kTlsHandshake, RefusalCause("it reset the connection: " + ErrnoCause(sysError))};
        }
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && alertReceived_ < 0)) {
            ERR_clear_error();
            return Failure{Stage::kTlsHandshake, RefusalCause("it closed the connection")};
        }
        return Failure{Stage::kTlsHandshake, RefusalCause(AlertOr("TLS error"))};
    }
}

std::optional<Failure> OpenSslTlsSession::Handshake(int fd, const Destination& destination) {
    const std::string& server = destination.server;
    const std::string& caDir = destination.caDir;
    fd_ = fd;
    if (auto bad = CheckCaDir(caDir))
        return bad;
    ERR_clear_error();
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_)
        return Failure{Stage::kSetup, OpenSslCause("TLS context not made")};
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    // A server that closes the TCP connection without close_notify after our
    // message has still received it.
    SSL_CTX_set_options(ctx_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_load_verify_locations(ctx_.get(), nullptr, caDir.c_str()) != 1)
        return Failure{Stage::kSetup, "CA directory \"" + caDir + "\": " + OpenSslCause("not usable")};
    LoadClientCertificate(destination);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_)
        return Failure{Stage::kSetup, OpenSslCause("TLS session not made")};
    // Whether the server asks for our certificate, and what its alert says,
    // tell who refused a session that fails.
    SSL_set_msg_callback(ssl_.get(), &OpenSslTlsSession::OnMessage);
    SSL_set_msg_callback_arg(ssl_.get(), this);

    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool nameSet = IsAddress(server) ? X509_VERIFY_PARAM_set1_ip_asc(param, server.c_str()) == 1
                                     : X509_VERIFY_PARAM_set1_host(param, server.c_str(), 0) == 1 &&
                                           SSL_set_tlsext_host_name(ssl_.get(), server.c_str()) == 1;
    if (!nameSet)
        return Failure{Stage::kSetup, "server name not usable for verification: " + OpenSslCause("")};
    if (SSL_set_fd(ssl_.get(), fd) != 1)
        return Failure{Stage::kSetup, OpenSslCause("TLS session not bound")};

    SigpipeGuard guard;
    const auto deadline = Clock::now() + kHandshakeTimeout;
    for (;;) {
        ERR_clear_error();
        int rc = SSL_connect(ssl_.get());
        if (rc == 1)
            return certificateAsked_ ? AwaitAcceptance() : std::nullopt;
        int error = SSL_get_error(ssl_.get(), rc);
        if (IsWant(error)) {
            if (auto late = WaitFor(fd, error, deadline, Stage::kTlsHandshake, kHandshakeTimeout))
                return late;
            continue;
        }
        long verify = SSL_get_verify_result(ssl_.get());
        if (verify != X509_V_OK) {
            ERR_clear_error();
            bool name = verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH;
            std::string cause = std::string("TLS verification failed: ") + X509_verify_cert_error_string(verify);
            if (verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || verify == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)
                cause += " (no CA certificate in \"" + caDir + "\" issued the server's certificate)";
            return Failure{name ? Stage::kNameVerification : Stage::kChainVerification, cause};
        }
        constexpr const char* kClosed = "the server closed the connection during the handshake";
        if (error == SSL_ERROR_SYSCALL) {
            int sysError = errno;
            ERR_clear_error();
            return Failure{Stage::kTlsHandshake, sysError ? ErrnoCause(sysError) : kClosed};
        }
        if (error == SSL_ERROR_ZERO_RETURN)
            return Failure{Stage::kTlsHandshake, kClosed};
        if (certificateAsked_)
            return Failure{Stage::kTlsHandshake, RefusalCause(AlertOr(kClosed))};
        return Failure{Stage::kTlsHandshake, OpenSslCause(kClosed)};
    }
}

std::optional<Failure> OpenSslTlsSession::Write(std::string_view data) {
    SigpipeGuard guard;
    const auto deadline = Clock::now() + kSendTimeout;
    size_t done = 0;
    while (done < data.size()) {
        ERR_clear_error();
        size_t written = 0;
        int rc = SSL_write_ex(ssl_.get(), data.data() + done, data.size() - done, &written);
        if (rc == 1) {
            done += written;
            continue;
        }
        int error = SSL_get_error(ssl_.get(), rc);
        if (IsWant(error)) {
            if (auto late = WaitFor(fd_, error, deadline, Stage::kSend, kSendTimeout))
                return late;
            continue;
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
            int sysError = errno;
            ERR_clear_error();
            return AlertBeforeReset({Stage::kSend, ErrnoCause(sysError)});
        }
        return Failure{Stage::kSend, OpenSslCause("the server closed the connection")};
    }
    return std::nullopt;
}

std::optional<Failure> OpenSslTlsSession::AlertBeforeReset(Failure writeFailure) {
    // The server that refuses a session (in TLS 1.3 after the handshake, a
    // missing client certificate) sends its alert and closes; what we write
    // then draws a reset, which can overtake our reading of the alert.
    auto alert = ReadBack(Clock::now() + kTlsReadBack);
    if (alert && alert->stage == Stage::kTlsHandshake)
        return alert;
    return writeFailure;
}

std::optional<Failure> OpenSslTlsSession::ShutdownAndReadBack() {
    SigpipeGuard guard;
    const auto deadline = Clock::now() + kTlsReadBack;
    for (;;) {
        ERR_clear_error();
        int rc = SSL_shutdown(ssl_.get());
        if (rc == 1)
            return std::nullopt;  // the server's close_notify came first
        if (rc == 0)
            break;
        int error = SSL_get_error(ssl_.get(), rc);
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
            int sysError = errno;
            ERR_clear_error();
            return AlertBeforeReset({Stage::kSend, ErrnoCause(sysError)});
        }
        if (!IsWant(error))
            break;  // the read below tells why
        if (WaitFor(fd_, error, deadline, Stage::kSend, kTlsReadBack))
            return std::nullopt;
    }
    return ReadBack(deadline);
}

std::optional<Failure> OpenSslTlsSession::ReadBack(Clock::time_point deadline) {
    for (;;) {
        ERR_clear_error();
        char buf[512];
        size_t got = 0;
        int rc = SSL_read_ex(ssl_.get(), buf, sizeof buf, &got);
        if (rc == 1)
            continue;  // the server has nothing to say to a sender; drop it
        int error = SSL_get_error(ssl_.get(), rc);
        if (error == SSL_ERROR_ZERO_RETURN)
            return std::nullopt;
        if (IsWant(error)) {
            // Silence until the bound: nothing was refused.
            if (WaitFor(fd_, error, deadline, Stage::kSend, kTlsReadBack))
                return std::nullopt;
            continue;
        }
        if (error == SSL_ERROR_SYSCALL) {
            int sysError = errno;
            ERR_clear_error();
            if (sysError == 0)
                return std::nullopt;
            return Failure{Stage::kSend, ErrnoCause(sysError)};
        }
        return Failure{Stage::kTlsHandshake, RefusalCause(AlertOr("TLS error"))};
    }
}

}  // namespace yelt::sender

// The TLS library's one exported symbol; the sender finds it with dlsym.
void yelt_syslog_tls_new_session_v2(std::unique_ptr<yelt::sender::TlsSession>* out) {
    *out = std::make_unique<yelt::sender::OpenSslTlsSession>();
}

// The definition must keep the type the sender calls it through.
[[maybe_unused]] static constexpr yelt::sender::TlsSessionFactory kFactoryTypeCheck = &yelt_syslog_tls_new_session_v2;
