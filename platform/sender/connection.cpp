// One connection to a remote syslog server. Every failure is written once to
// the system log, naming the destination, the stage and the cause, and
// closes the connection.
#include <errno.h>
#include <sys/socket.h>
#include <syslog.h>

#include <optional>

#include "common/log_escape.h"
#include "sender/destination_rules.h"
#include "sender/socket_io.h"
#include "sender/syslog_sender.h"
#include "sender/tls_library.h"

namespace yelt::sender {

// UDP is decided first, so the tls flag matters just for a stream transport.
const char* TransportName(const Destination& destination) {
    if (destination.transport == Transport::kUdp) {
        return "UDP";
    }
    return destination.tls ? "TLS" : "TCP";
}

const char* StageName(Stage stage) {
    switch (stage) {
    case Stage::kNone:
        return "none";
    case Stage::kSetup:
        return "setup";
    case Stage::kResolve:
        return "resolve";
    case Stage::kConnect:
        return "connect";
    case Stage::kTlsHandshake:
        return "TLS handshake";
    case Stage::kChainVerification:
        return "chain verification";
    case Stage::kNameVerification:
        return "name verification";
    case Stage::kSend:
        return "send";
    }
    // Reached when the value matches no enumerator, which a cast could produce.
    return "unknown";
}

// Members are destroyed in reverse order, so the TLS session goes before the descriptor it runs
// on. Keep fd declared above tls.
struct Connection::Impl {
    Destination destination;
    UniqueFd fd;
    TlsSessionHandle tls;
    Failure failure;
    bool logFailures = true;

    // Records the failure before logging it, so LastFailure has it even when logging is off.
    // Returns -1 so that callers can write "return c.Fail(...)". The log line names the stored
    // destination, which therefore has to be set before the first possible failure.
    int Fail(Failure f) {
        failure = std::move(f);
        // The server text comes from a request, and a cause can carry the CA
        // directory or a library's message: neither may forge a line.
        if (logFailures) {
            ::syslog(LOG_ERR, "syslog sender: %s to %s port %d failed at %s: %s", TransportName(destination),
                     common::EscapeForLog(destination.server).c_str(), destination.port, StageName(failure.stage),
                     common::EscapeForLog(failure.cause).c_str());
        }
        // A datagram too long is refused before it leaves: the socket is as
        // good as before for the next one.
        if (failure.error != EMSGSIZE) {
            tls.Reset();
            fd.Reset();
        }
        return -1;
    }
};

Connection::Connection() : impl_(std::make_unique<Impl>()) {}
// Frees the session and the descriptor without the last check for errors that Close makes; call
// Close first when that result matters.
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

// A moved-from connection has no impl_ and counts as closed.
bool Connection::IsOpen() const { return impl_ && impl_->fd.Valid(); }

void Connection::LogFailures(bool on) {
    if (!impl_)
        impl_ = std::make_unique<Impl>();
    // The setting outlasts Open, which resets the session, descriptor, failure and destination but
    // not this flag.
    impl_->logFailures = on;
}

// The reference points into the connection, and a later failure or Open changes what it shows. A
// successful Send does not clear an earlier failure, so go by the return values first.
const Failure& Connection::LastFailure() const {
    static const Failure kNone;
    return impl_ ? impl_->failure : kNone;
}

int Connection::Open(const Destination& destination) {
    if (!impl_)
        impl_ = std::make_unique<Impl>();  // moved from
    Impl& c = *impl_;
    c.tls.Reset();
    c.fd.Reset();
    c.failure = {};
    // Stored before the first check, because Fail names it in the log.
    c.destination = destination;
    if (auto f = DestinationRefusal(destination)) {
        return c.Fail(*f);
    }
    // The TLS library is loaded before anything goes to the network: without
    // it nothing is sent, never in the clear.
    if (destination.tls) {
        if (auto f = NewTlsSession(&c.tls))
            return c.Fail(*f);
    }

    int socktype = destination.transport == Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM;
    AddrInfoList addresses;
    if (auto f = Resolve(destination.server, destination.port, socktype, &addresses))
        return c.Fail(*f);
    // A local descriptor, handed to the connection once Connect has succeeded, so a failed attempt
    // does not leave the connection looking open.
    UniqueFd fd;
    if (auto f = Connect(addresses.get(), &fd))
        return c.Fail(*f);
    // Moved in before the handshake, which runs on c.fd; if the handshake fails, Fail closes it
    // there.
    c.fd = std::move(fd);
    if (c.tls) {
        if (auto f = c.tls->Handshake(c.fd.Get(), destination))
            return c.Fail(*f);
    }
    return 0;
}

int Connection::Send(Format format, const Message& message) {
    if (!impl_)
        impl_ = std::make_unique<Impl>();
    Impl& c = *impl_;
    if (!c.fd.Valid())
        return c.Fail({Stage::kSetup, "connection not open"});
    // Syslog packs both into one number, facility * 8 + severity, so 23 and 7 give the highest,
    // 191. A severity of 8 would read as the next facility.
    if (message.facility < 0 || message.facility > 23 || message.severity < 0 || message.severity > 7)
        return c.Fail({Stage::kSetup, "facility " + std::to_string(message.facility) + " or severity " +
                                          std::to_string(message.severity) + " out of range"});
    std::string text = FormatMessage(format, message);
    if (c.destination.transport == Transport::kUdp) {
        // Asked before writing, so that a refusal already waiting on the socket is reported
        // instead of being covered by another datagram.
        if (auto f = PendingUdpRefusal(c.fd.Get()))
            return c.Fail(*f);
        if (auto f = WriteAll(c.fd.Get(), text))
            return c.Fail(*f);
        return 0;
    }
    // A stream has no message boundaries, so the text is framed with its length; a datagram above
    // needs none, being one message by itself.
    std::string frame = FrameOctetCounted(text);
    // With a session present the frame goes through it, and the bare descriptor is written to only
    // when there is none.
    if (c.tls) {
        if (auto f = c.tls->Write(frame))
            return c.Fail(*f);
    } else if (auto f = WriteAll(c.fd.Get(), frame)) {
        return c.Fail(*f);
    }
    return 0;
}

// Sends the bytes as given, with no formatting, framing or range check, so the caller must have
// framed them for the transport in use.
int Connection::SendFramed(std::string_view bytes) {
    if (!impl_)
        impl_ = std::make_unique<Impl>();
    Impl& c = *impl_;
    if (!c.fd.Valid())
        return c.Fail({Stage::kSetup, "connection not open"});
    if (c.destination.transport == Transport::kUdp) {
        if (auto f = PendingUdpRefusal(c.fd.Get()))
            return c.Fail(*f);
    }
    if (c.tls) {
        if (auto f = c.tls->Write(bytes))
            return c.Fail(*f);
    } else if (auto f = WriteAll(c.fd.Get(), bytes)) {
        return c.Fail(*f);
    }
    return 0;
}

// The descriptor stays owned by the connection: callers must not close it, nor keep it past the
// next Open, Close or failure.
int Connection::Descriptor() const { return impl_ ? impl_->fd.Get() : -1; }

int Connection::Close() {
    // Closing twice, or after a failure that already closed the connection, is a success with
    // nothing to do.
    if (!impl_ || !impl_->fd.Valid())
        return 0;
    Impl& c = *impl_;
    // The last chance to learn that something went wrong after the final write. TLS and UDP each
    // have a check; plain TCP has none here, so its close returns 0.
    std::optional<Failure> f;
    if (c.tls)
        f = c.tls->ShutdownAndReadBack();
    else if (c.destination.transport == Transport::kUdp)
        f = AwaitUdpRefusal(c.fd.Get());
    if (f)
        return c.Fail(*f);
    c.tls.Reset();
    c.fd.Reset();
    return 0;
}

}  // namespace yelt::sender
