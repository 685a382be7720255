/*
 * Writes a configuration for rsyslogd, runs the daemon on it and waits until messages get through.
 * Each constructor chooses the TLS listeners and calls Configure, which fixes the ports and writes
 * rsyslog.conf, and then Start if the launch is kNow. Start and Stop replace just the child
 * process, so ports, configuration and output file outlast a restart. The reading methods parse
 * that output file and do not talk to the daemon.
 */
#include "support/rsyslog_receiver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/unique_fd.h"
#include "support/files.h"
#include "support/net_probe.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A healthy rsyslogd is ready in well under a second; the bound is for a
// machine that is busy with other work, and costs nothing when it is not.
constexpr auto kStartBound = 30s;

// Builds one imtcp input statement; stream driver mode 1 means TLS. Without a check the input
// names no CA file of its own, which leaves the default from the global statement.
std::string TlsInput(int port, const char* authMode, const fs::path& crt, const fs::path& key,
                     const ClientCheck* check = nullptr) {
    std::ostringstream s;
    s << "input(type=\"imtcp\" port=\"" << port << "\" streamDriver.name=\"ossl\" streamDriver.mode=\"1\""
      << " streamDriver.authMode=\"" << authMode << "\" streamDriver.CertFile=" << QuotedPath(crt)
      << " streamDriver.KeyFile=" << QuotedPath(key);
    if (check) {
        // OpenSSL on the receiver's side takes only certificates meant for
        // TLS clients (extended key usage clientAuth, or none).
        s << " streamDriver.CAFile=" << QuotedPath(check->caFile);
        if (!check->permittedPeer.empty()) {
            s << " permittedPeer=[" << QuotedPath(check->permittedPeer) << "]";
        }
    }
    s << ")\n";
    return s.str();
}

// The first three listeners differ just in the certificate they show, and "anon" asks nothing of
// the client. The last two show the same certificate as kCa and differ in how they treat clients.
std::string TlsInput(TlsListener which, int port, const TestCerts& certs, const std::optional<ClientCheck>& check) {
    switch (which) {
    case TlsListener::kCa:
        return TlsInput(port, "anon", certs.srvCrt, certs.srvKey);
    case TlsListener::kOtherCa:
        return TlsInput(port, "anon", certs.otherCaSrvCrt, certs.otherCaSrvKey);
    case TlsListener::kOtherName:
        return TlsInput(port, "anon", certs.otherNameCrt, certs.otherNameKey);
    case TlsListener::kClientCert:
        return TlsInput(port, "x509/certvalid", certs.srvCrt, certs.srvKey);
    case TlsListener::kChecksClients:
        // The constructor that takes a list can name kChecksClients without setting check_. That
        // ends here, while the configuration is being built and before a process is started.
        if (!check) {
            throw std::logic_error("a listener that checks clients without a ClientCheck");
        }
        return TlsInput(port, check->authMode.c_str(), certs.srvCrt, certs.srvKey, &*check);
    }
    throw std::logic_error("unknown TLS listener");
}

}  // namespace

RsyslogReceiver::RsyslogReceiver(const fs::path& dir, const TestCerts* certs, Launch launch, MessageSize size) {
    std::vector<TlsListener> all;
    // kChecksClients is left out because this constructor has no ClientCheck to give it.
    if (certs)
        all = {TlsListener::kCa, TlsListener::kOtherCa, TlsListener::kOtherName, TlsListener::kClientCert};
    Configure(dir, certs, all, size);
    if (launch == Launch::kNow)
        Start();
}

RsyslogReceiver::RsyslogReceiver(const fs::path& dir, const TestCerts& certs, std::initializer_list<TlsListener> tls,
                                 Launch launch) {
    Configure(dir, &certs, std::vector<TlsListener>(tls));
    if (launch == Launch::kNow)
        Start();
}

RsyslogReceiver::RsyslogReceiver(const fs::path& dir, const TestCerts& certs, ClientCheck check, Launch launch)
    : check_(std::move(check)) {
    // check_ is set in the initializer list, before this call, because Configure hands it on to
    // TlsInput.
    Configure(dir, &certs, {TlsListener::kChecksClients});
    if (launch == Launch::kNow)
        Start();
}

int RsyslogReceiver::Port(TlsListener which) const { return tlsPorts_[static_cast<int>(which)]; }

void RsyslogReceiver::Configure(const fs::path& dir, const TestCerts* certs, const std::vector<TlsListener>& tls,
                                MessageSize size) {
    // Tested first, so a missing daemon is reported with the packages to install and not as a
    // child that fails later.
    if (access("/usr/sbin/rsyslogd", X_OK) != 0)
        throw std::runtime_error("/usr/sbin/rsyslogd is missing: install the packages rsyslog and rsyslog-openssl");
    dir_ = dir;
    out_ = dir / "out.log";
    fs::path work = dir / "work";
    // This makes dir too when it is missing, as work lies below it; the configuration, the pid
    // file and the daemon's output go there.
    fs::create_directories(work);
    // One number serves the TCP and the UDP input, which is why FreePort tries both.
    plain_ = FreePort();
    std::ostringstream conf;
    // The client service reads datagrams of up to 64 KiB and forwards them
    // whole; rsyslog's default of 8 KiB would cut them.
    conf << "global(workDirectory=" << QuotedPath(work);
    if (size == MessageSize::k64KiB)
        conf << " maxMessageSize=\"64k\"";
    if (certs) {
        conf << " defaultNetstreamDriverCAFile=" << QuotedPath(certs->caCrt)
             << " defaultNetstreamDriverCertFile=" << QuotedPath(certs->srvCrt)
             << " defaultNetstreamDriverKeyFile=" << QuotedPath(certs->srvKey);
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
    for (TlsListener which : tls) {
        // Stored by reference, so Port and AwaitReady find the number later; listeners not named
        // keep 0. The constructors pass listeners only together with certificates, so certs is not
        // null inside this loop.
        int& port = tlsPorts_[static_cast<int>(which)];
        port = FreePort();
        conf << TlsInput(which, port, *certs, check_);
    }
    conf << "action(type=\"omfile\" file=" << QuotedPath(out_) << " template=\"fields\")\n";
    WriteFile(dir / "rsyslog.conf", conf.str());
}

void RsyslogReceiver::Start() {
    if (rsyslogd_.Running())
        throw std::logic_error("the receiver's rsyslogd runs already");
    // What it says of itself, for when it does not come up.
    const fs::path said = dir_ / "rsyslogd.out";
    // Appending keeps what earlier runs said, and the one descriptor takes both standard output
    // and standard error.
    const yelt::common::UniqueFd output(::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!output.Valid()) {
        throw std::runtime_error("cannot open " + said.string());
    }
    // With -n rsyslogd stays in the foreground, so the child is the daemon itself and Running()
    // speaks for it. The pid file of its own keeps it apart from a system rsyslogd and from other
    // receivers.
    const std::vector<std::string> argv{
        "/usr/sbin/rsyslogd", "-n", "-f", (dir_ / "rsyslog.conf").string(), "-i", (dir_ / "rsyslogd.pid").string()};
    rsyslogd_ = ChildProcess(argv, {-1, output.Get(), output.Get()});
    AwaitReady();
}

// Giving up the old ChildProcess is what ends the daemon; the empty one in its place lets Start be
// called again.
void RsyslogReceiver::Stop() { rsyslogd_ = ChildProcess(); }

// Ready means: every TLS port listens, and a line sent to the plain input
// over TCP and over UDP has come out at the other end.
void RsyslogReceiver::AwaitReady() {
    // Each start needs a token of its own: the output file survives a restart, and a line from the
    // previous start would make the new daemon look ready at once. In process 1234 the first two
    // tokens end in 1234-1 and 1234-2.
    static std::atomic<int> counter{0};
    const std::string token = "receiver-ready-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    bool tcp = false, udp = false;
    for (;;) {
        // Looked at in every round, so a daemon that quits early is reported at once with its own
        // words, not after the full bound.
        if (!rsyslogd_.Running())
            throw std::runtime_error("rsyslogd ended at its start: " + TailOf(dir_ / "rsyslogd.out"));
        bool listening = true;
        for (int port : tlsPorts_)
            if (port != 0 && !TcpPortListens(port))
                listening = false;
        // Sent again in each round until one comes out, since a line sent before the input is open
        // is lost. The prefix <13> is facility user (1 * 8) plus severity notice (5).
        if (!tcp)
            SendLine(SOCK_STREAM, plain_, "<13>" + token + "-tcp");
        if (!udp)
            SendLine(SOCK_DGRAM, plain_, "<13>" + token + "-udp");
        std::this_thread::sleep_for(100ms);
        // Once seen, a line stays seen, while listening is worked out afresh in each round; all
        // three must hold in the same round.
        tcp = tcp || !Lines(token + "-tcp").empty();
        udp = udp || !Lines(token + "-udp").empty();
        if (listening && tcp && udp)
            return;
        // Comes after the success test, so a daemon that is ready in the last round still passes.
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string missing;
            if (!listening)
                missing += " a TLS port does not listen;";
            if (!tcp)
                missing += " no line over TCP came out;";
            if (!udp)
                missing += " no line over UDP came out;";
            throw std::runtime_error("rsyslogd did not come up within " + std::to_string(kStartBound.count()) +
                                     " s:" + missing + " it said: " + TailOf(dir_ / "rsyslogd.out"));
        }
    }
}

std::optional<ReceivedFields> RsyslogReceiver::WaitFor(const std::string& token,
                                                       std::chrono::milliseconds bound) const {
    std::vector<ReceivedFields> lines = WaitForCount(token, 1, bound);
    // WaitForCount returns what there is at the bound, so an empty result means that the time ran
    // out.
    if (lines.empty())
        return std::nullopt;
    return std::move(lines.front());
}

std::vector<ReceivedFields> RsyslogReceiver::Lines(const std::string& token) const {
    return ReceivedLines(out_, token);
}

std::vector<ReceivedFields> RsyslogReceiver::WaitForCount(const std::string& token, size_t count,
                                                          std::chrono::milliseconds bound) const {
    return WaitForReceived(out_, token, count, bound);
}

}  // namespace orvanel::test
