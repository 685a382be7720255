// A real rsyslogd on loopback, started in the foreground with its own
// configuration and work directory, that writes the fields it parsed from
// each message as one line: host|app-name|severity|facility|msg. Its ports
// are chosen once and kept across a stop and a start, so that a test can take
// the server away and bring it back where a client expects it.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/received_fields.h"
#include "support/test_certs.h"

namespace orvanel::test {

// The TLS listeners a receiver can have, each on its own port.
enum class TlsListener {
    kCa,             // the CA's certificate for loopback
    kOtherCa,        // another CA's certificate
    kOtherName,      // another host's certificate from the CA
    kClientCert,     // the CA's certificate, and it demands a client certificate
    kChecksClients,  // the CA's certificate, and it checks clients as ClientCheck says
};

// How a listener checks its clients: rsyslog's auth mode ("x509/certvalid"
// or "x509/name"), the CA whose certificates it takes from clients, and for
// x509/name the name a client's certificate must bear.
struct ClientCheck {
    std::string authMode;
    std::filesystem::path caFile;
    std::string permittedPeer;
};

class RsyslogReceiver {
public:
    // kLater: the ports are chosen and the configuration written, but nobody
    // listens until Start(), for a server that is away at first.
    enum class Launch { kNow, kLater };
    // k64KiB takes every record the client service reads whole; kDefault is
    // rsyslog's own limit (8 KiB), as a receiver set up by hand has it.
    enum class MessageSize { k64KiB, kDefault };

    // A plain TCP and UDP input, and with certs every TLS listener. Throws
    // when rsyslogd does not come up within a bound.
    RsyslogReceiver(const std::filesystem::path& dir, const TestCerts* certs, Launch launch = Launch::kNow,
                    MessageSize size = MessageSize::k64KiB);
    // A plain TCP and UDP input and just the TLS listeners named.
    //
    // rsyslogd 8.2302 now and then loses a listener's place in its event
    // loop after a refused TLS handshake on another listener of the same
    // process, and then leaves every later connection to it unanswered; a
    // receiver with one TLS listener keeps refusals away from the rest.
    RsyslogReceiver(const std::filesystem::path& dir, const TestCerts& certs, std::initializer_list<TlsListener> tls,
                    Launch launch = Launch::kNow);

    int PlainPort() const { return plain_; }  // TCP and UDP
    // A plain TCP and UDP input and one TLS listener, kChecksClients, that
    // demands a client certificate and checks it as check says.
    RsyslogReceiver(const std::filesystem::path& dir, const TestCerts& certs, ClientCheck check,
                    Launch launch = Launch::kNow);

    int Port(TlsListener which) const;  // 0 when it has no such listener
    int TlsPort() const { return Port(TlsListener::kCa); }
    int OtherCaPort() const { return Port(TlsListener::kOtherCa); }
    int OtherNamePort() const { return Port(TlsListener::kOtherName); }
    int ClientCertPort() const { return Port(TlsListener::kClientCert); }
    int ChecksClientsPort() const { return Port(TlsListener::kChecksClients); }

    // Starts rsyslogd on the receiver's ports, appending to what it wrote
    // before; throws when it does not come up within a bound.
    void Start();
    // SIGTERM and a bounded reap; what arrived so far stays readable.
    void Stop();

    // The first received line whose message contains token, polled until the bound.
    std::optional<ReceivedFields> WaitFor(const std::string& token, std::chrono::milliseconds bound) const;
    // Every message received so far whose line contains token.
    std::vector<ReceivedFields> Lines(const std::string& token) const;
    // Waits until at least count such messages are there; what there is then.
    std::vector<ReceivedFields> WaitForCount(const std::string& token, size_t count,
                                             std::chrono::milliseconds bound) const;

private:
    void Configure(const std::filesystem::path& dir, const TestCerts* certs, const std::vector<TlsListener>& tls,
                   MessageSize size = MessageSize::k64KiB);
    void AwaitReady();

    std::filesystem::path dir_, out_;
    int plain_ = 0;
    int tlsPorts_[5] = {0, 0, 0, 0, 0};  // by TlsListener
    std::optional<ClientCheck> check_;
    ChildProcess rsyslogd_;
};

}  // namespace orvanel::test
