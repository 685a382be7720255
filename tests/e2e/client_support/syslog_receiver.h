// A real rsyslogd on loopback for the client service's tests: one plain
// TCP+UDP port and, with certificates, one TLS port, both kept across a stop
// and a start, so that a test can take the server away and bring it back.
// Each message comes out as host|app-name|severity|facility|msg.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_certs.h"

namespace orvanel::test {

struct Received {
    std::string host, appName, severity, facility, msg;
};

class SyslogReceiver {
public:
    // certFile/keyFile empty: no TLS port.
    SyslogReceiver(const std::filesystem::path& dir, const std::filesystem::path& certFile = {},
                   const std::filesystem::path& keyFile = {});
    int PlainPort() const { return plain_; }
    int TlsPort() const { return tls_; }

    void Start();  // throws when it does not come up within a bound
    void Stop();   // SIGTERM and a reap
    // Every message received so far whose text contains token.
    std::vector<Received> Lines(const std::string& token) const;
    // Waits until at least count such messages are there; what there is then.
    std::vector<Received> WaitForCount(const std::string& token, size_t count, std::chrono::milliseconds bound) const;

private:
    std::filesystem::path dir_, out_;
    int plain_ = 0, tls_ = 0;
    ChildProcess rsyslogd_;
};

}  // namespace orvanel::test
