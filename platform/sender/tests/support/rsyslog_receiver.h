// A real rsyslogd on loopback, started in the foreground with its own
// configuration and work directory, that writes the fields it parsed from
// each message as one line: host|app-name|severity|facility|msg.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "process.h"
#include "test_certs.h"

namespace yelt::syslog::testing {

struct ReceivedFields {
    std::string host, appName, severity, facility, msg;
};

class RsyslogReceiver {
public:
    // With certs, TLS inputs as well; throws when rsyslogd does not come up
    // within a bound.
    RsyslogReceiver(const std::filesystem::path& dir, const TestCerts* certs);

    int PlainPort() const { return plain_; }          // TCP and UDP
    int TlsPort() const { return tls_; }              // the CA's certificate
    int OtherCaPort() const { return otherCa_; }      // another CA's certificate
    int OtherNamePort() const { return otherName_; }  // another host's certificate
    int ClientCertPort() const { return clientCert_; }  // demands a client certificate

    // The first received line whose message contains token, polled until the bound.
    std::optional<ReceivedFields> WaitFor(const std::string& token, std::chrono::milliseconds bound) const;

private:
    std::filesystem::path out_;
    int plain_ = 0, tls_ = 0, otherCa_ = 0, otherName_ = 0, clientCert_ = 0;
    Child rsyslogd_;
};

}  // namespace yelt::syslog::testing
