/*
 * Runs a real rsyslogd as the far end of a test and reads back what it received. The constructor
 * picks the ports and writes the configuration, Start launches the daemon and waits for its TCP
 * ports, and received records land in out.log, which Lines parses and WaitForCount polls. The
 * template in the configuration and the field order in Lines must agree.
 */
#include "e2e/client_support/syslog_receiver.h"

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/net_probe.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Nothing is escaped, so the path must not hold a double quote.
std::string Q(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

SyslogReceiver::SyslogReceiver(const fs::path& dir, const fs::path& certFile, const fs::path& keyFile)
    : dir_(dir), out_(dir / "out.log") {
    fs::create_directories(dir / "work");
    plain_ = FreePort();
    std::ostringstream conf;
    conf << "global(workDirectory=" << Q(dir / "work") << " maxMessageSize=\"64k\")\n"
         << "module(load=\"imtcp\")\nmodule(load=\"imudp\")\n"
         << "template(name=\"fields\" type=\"string\" string=\"%hostname%|%app-name%|%syslogseverity-text%|"
            "%syslogfacility-text%|%msg%\\n\")\n"
         << "input(type=\"imtcp\" port=\"" << plain_ << "\")\n"
         << "input(type=\"imudp\" port=\"" << plain_ << "\")\n";
    if (!certFile.empty()) {
        tls_ = FreePort();
        conf << "input(type=\"imtcp\" port=\"" << tls_ << "\" streamDriver.name=\"ossl\" streamDriver.mode=\"1\""
             << " streamDriver.authMode=\"anon\" streamDriver.CertFile=" << Q(certFile)
             << " streamDriver.KeyFile=" << Q(keyFile) << ")\n";
    }
    conf << "action(type=\"omfile\" file=" << Q(out_) << " template=\"fields\")\n";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // Start can run.
    std::ofstream(dir / "rsyslog.conf") << conf.str();
}

void SyslogReceiver::Start() {
    // What it says of itself, for when it does not come up.
    const fs::path said = dir_ / "rsyslogd.out";
    const yelt::common::UniqueFd output(::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!output.Valid()) {
        throw std::runtime_error("cannot open " + said.string());
    }
    rsyslogd_ = ChildProcess(
        {"/usr/sbin/rsyslogd", "-n", "-f", (dir_ / "rsyslog.conf").string(), "-i", (dir_ / "rsyslogd.pid").string()},
        {-1, output.Get(), output.Get()});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A tls_ of 0 means no TLS input, so only the plain port is awaited. A daemon that exits early
    // fails here at once instead of after 10 seconds.
    while (!(TcpPortListens(plain_) && (tls_ == 0 || TcpPortListens(tls_)))) {
        if (!rsyslogd_.Running())
            throw std::runtime_error("rsyslogd ended at its start: see " + dir_.string());
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("rsyslogd did not come up");
        std::this_thread::sleep_for(20ms);
    }
    // imudp binds before imtcp listens; a moment more for both to read.
    std::this_thread::sleep_for(100ms);
}

// Ports, configuration and out.log stay as they are, so a later Start listens on the same ports.
void SyslogReceiver::Stop() { rsyslogd_ = ChildProcess(); }

std::vector<Received> SyslogReceiver::Lines(const std::string& token) const {
    std::vector<Received> out;
    std::ifstream in(out_);
    std::string line;
    while (std::getline(in, line)) {
        // The whole line is searched, so a token in the host or application name matches too.
        if (line.find(token) == std::string::npos)
            continue;
        Received r;
        std::istringstream fields(line);
        std::getline(fields, r.host, '|');
        std::getline(fields, r.appName, '|');
        std::getline(fields, r.severity, '|');
        std::getline(fields, r.facility, '|');
        // The message comes last because it may itself hold a '|': this read runs to the end of
        // the line, so h|a|err|user|x|y gives the message x|y.
        std::getline(fields, r.msg);
        out.push_back(r);
    }
    return out;
}

// Repeats count here. At the bound it returns what has arrived, and even a zero bound gets one
// read.
std::vector<Received> SyslogReceiver::WaitForCount(const std::string& token, size_t count,
                                                   std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::vector<Received> lines = Lines(token);
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return lines;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace orvanel::test
