// A real syslog-ng on loopback, a second receiver beside rsyslogd: run from
// the unpacked Debian package under `root`, in the foreground, with its own
// configuration, persist, pid and control files in the test's directory. Its
// syslog() sources read RFC 6587 octet-counted frames over TCP and, with a
// certificate, over TLS; it keeps the host name that each message names and
// writes what it parsed as one line: host|program|level|facility|msg.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/received_fields.h"

namespace orvanel::test {

// How the tests run the syslog-ng unpacked under root: in the foreground with
// the configuration `conf`, its persist, pid and control files in dir. Throws
// when it is not unpacked there.
std::vector<std::string> SyslogNgCommand(const std::filesystem::path& root, const std::filesystem::path& conf,
                                         const std::filesystem::path& dir);
// The configuration version that this syslog-ng speaks ("3.38"), for the
// first line of a configuration: "@version: 3.38".
std::string SyslogNgVersion(const std::filesystem::path& root);

class SyslogNgReceiver {
public:
    // certFile/keyFile empty: no TLS port. Throws when syslog-ng is not
    // unpacked under root, or when it does not come up within a bound.
    SyslogNgReceiver(const std::filesystem::path& root, const std::filesystem::path& dir,
                     const std::filesystem::path& certFile = {}, const std::filesystem::path& keyFile = {});

    int TcpPort() const { return tcp_; }
    int TlsPort() const { return tls_; }  // 0 when it has none

    // Every message received so far whose line contains token.
    std::vector<ReceivedFields> Lines(const std::string& token) const;
    // Waits until at least count such messages are there; what there is then.
    std::vector<ReceivedFields> WaitForCount(const std::string& token, size_t count,
                                             std::chrono::milliseconds bound) const;

private:
    void AwaitReady(const std::filesystem::path& said);

    std::filesystem::path out_;
    int tcp_ = 0, tls_ = 0;
    ChildProcess syslogNg_;
};

}  // namespace orvanel::test
