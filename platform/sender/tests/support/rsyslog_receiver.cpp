/*
 * Runs a real rsyslogd on a generated configuration and finds messages by polling the file it
 * writes. The constructor picks ports, writes the configuration, starts the daemon and waits for
 * its TCP ports, so a test may send as soon as it returns. All inputs feed one output file, which
 * WaitFor searches for a token; tokens must therefore be unique among the messages of one
 * receiver.
 */
#include "rsyslog_receiver.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "net_probe.h"

namespace yelt::syslog::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Q(const fs::path& p) { return "\"" + p.string() + "\""; }

// Each input names its own certificate and key, so one daemon can show a different certificate on
// each port. With "anon" the client is not authenticated; "x509/certvalid" demands a valid
// certificate from it.
std::string TlsInput(int port, const char* authMode, const fs::path& crt, const fs::path& key) {
    std::ostringstream s;
    s << "input(type=\"imtcp\" port=\"" << port << "\" streamDriver.name=\"ossl\" streamDriver.mode=\"1\""
      << " streamDriver.authMode=\"" << authMode << "\" streamDriver.CertFile=" << Q(crt)
      << " streamDriver.KeyFile=" << Q(key) << ")\n";
    return s.str();
}

}  // namespace

RsyslogReceiver::RsyslogReceiver(const fs::path& dir, const TestCerts* certs) : out_(dir / "out.log") {
    // Checked first, so that a missing package is named at once instead of showing up as a port
    // that does not open.
    if (access("/usr/sbin/rsyslogd", X_OK) != 0)
        throw std::runtime_error("/usr/sbin/rsyslogd is missing: install the packages rsyslog and rsyslog-openssl");
    fs::path work = dir / "work";
    fs::create_directories(work);
    // One number serves both the TCP and the UDP input below, which is why it must be free for
    // both.
    plain_ = FreePort();
    std::ostringstream conf;
    conf << "global(workDirectory=" << Q(work);
    if (certs) {
        // The TLS inputs set no CA file of their own, so the one that checks clients judges them
        // by this default CA.
        conf << " defaultNetstreamDriverCAFile=" << Q(certs->caCrt)
             << " defaultNetstreamDriverCertFile=" << Q(certs->srvCrt)
             << " defaultNetstreamDriverKeyFile=" << Q(certs->srvKey);
    }
    conf << ")\n"
         // A long listen queue (it grows with maxSessions), so that a burst of
         // connections from the benchmark is not dropped.
         << "module(load=\"imtcp\" maxSessions=\"20000\")\n"
         << "module(load=\"imudp\")\n"
         << "template(name=\"fields\" type=\"string\" string=\"%hostname%|%app-name%|%syslogseverity-text%|"
            "%syslogfacility-text%|%msg%\\n\")\n"
         << "input(type=\"imtcp\" port=\"" << plain_ << "\")\n"
         << "input(type=\"imudp\" port=\"" << plain_ << "\")\n";
    if (certs) {
        tls_ = FreePort();
        otherCa_ = FreePort();
        otherName_ = FreePort();
        clientCert_ = FreePort();
        conf << TlsInput(tls_, "anon", certs->srvCrt, certs->srvKey)
             << TlsInput(otherCa_, "anon", certs->otherCaSrvCrt, certs->otherCaSrvKey)
             << TlsInput(otherName_, "anon", certs->otherNameCrt, certs->otherNameKey)
             << TlsInput(clientCert_, "x509/certvalid", certs->srvCrt, certs->srvKey);
    }
    conf << "action(type=\"omfile\" file=" << Q(out_) << " template=\"fields\")\n";
    fs::path confPath = dir / "rsyslog.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // rsyslogd reads it.
    std::ofstream(confPath) << conf.str();

    // With -n the daemon stays in the foreground, so the process that Child holds and later kills
    // is rsyslogd itself. Its own pid file keeps it apart from other instances.
    rsyslogd_ = Child({"/usr/sbin/rsyslogd", "-n", "-f", confPath.string(), "-i", (dir / "rsyslogd.pid").string()},
                      (dir / "rsyslogd.out").string());
    for (int port : {plain_, tls_, otherCa_, otherName_, clientCert_}) {
        // Without certs the TLS ports stay 0 and are skipped.
        if (port != 0 && !WaitForTcpPort(port, 10s))
            throw std::runtime_error("rsyslogd does not listen on port " + std::to_string(port));
    }
}

std::optional<ReceivedFields> RsyslogReceiver::WaitFor(const std::string& token, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Opened and read from the start in each round, since the file may not exist yet and grows
        // between rounds. The deadline is checked after a full pass, so even a zero bound reads it
        // once.
        std::ifstream in(out_);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(token) == std::string::npos) continue;
            ReceivedFields f;
            std::istringstream fields(line);
            std::getline(fields, f.host, '|');
            std::getline(fields, f.appName, '|');
            std::getline(fields, f.severity, '|');
            std::getline(fields, f.facility, '|');
            // Read to the end of the line, so a '|' in the message survives: "h|a|notice|user|
            // x|y" gives the msg " x|y".
            std::getline(fields, f.msg);
            return f;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace yelt::syslog::testing
