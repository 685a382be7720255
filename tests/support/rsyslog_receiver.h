// A real rsyslogd on loopback, started in the foreground with its own
// configuration and work directory, that writes the fields it parsed from
// each message as one line: host|app-name|severity|facility|msg.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_certs.h"

namespace orvanel::test {

struct ReceivedFields {
    std::string host, appName, severity, facility, msg;
};

// The TLS listeners a receiver can have, each on its own port.
enum class TlsListener {
    kCa,          // the CA's certificate for loopback
    kOtherCa,     // another CA's certificate
    kOtherName,   // another host's certificate from the CA
    kClientCert,  // the CA's certificate, and it demands a client certificate
};

class RsyslogReceiver {
public:
    // A plain TCP and UDP input, and with certs every TLS listener. Throws
    // when rsyslogd does not come up within a bound.
    RsyslogReceiver(const std::filesystem::path& dir, const TestCerts* certs);
    // A plain TCP and UDP input and just the TLS listeners named.
    //
    // rsyslogd 8.2302 now and then loses a listener's place in its event
    // loop after a refused TLS handshake on another listener of the same
    // process, and then leaves every later connection to it unanswered; a
    // receiver with one TLS listener keeps refusals away from the rest.
    RsyslogReceiver(const std::filesystem::path& dir, const TestCerts& certs, std::initializer_list<TlsListener> tls);

    int PlainPort() const { return plain_; }  // TCP and UDP
    int Port(TlsListener which) const;        // 0 when it has no such listener
    int TlsPort() const { return Port(TlsListener::kCa); }
    int OtherCaPort() const { return Port(TlsListener::kOtherCa); }
    int OtherNamePort() const { return Port(TlsListener::kOtherName); }
    int ClientCertPort() const { return Port(TlsListener::kClientCert); }

    // The first received line whose message contains token, polled until the bound.
    std::optional<ReceivedFields> WaitFor(const std::string& token, std::chrono::milliseconds bound) const;

private:
    void Start(const std::filesystem::path& dir, const TestCerts* certs, const std::vector<TlsListener>& tls);
    void AwaitReady();

    std::filesystem::path out_;
    int plain_ = 0;
    int tlsPorts_[4] = {0, 0, 0, 0};  // by TlsListener
    ChildProcess rsyslogd_;
};

}  // namespace orvanel::test
