// Deliveries to a real rsyslogd on loopback: what it parsed is what was sent,
// over UDP, TCP and TLS in both forms; and the TLS refusals of a real server.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <limits.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "sender/syslog_sender.h"
#include "support/net_probe.h"
#include "support/rsyslog_receiver.h"
#include "support/run_program.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace yelt::sender {
namespace {

namespace test = orvanel::test;
using namespace std::chrono_literals;

class Rsyslog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        certs_ = std::make_unique<test::TestCerts>(test::MakeTestCerts(dir_->Path()));
        receiver_ = std::make_unique<test::RsyslogReceiver>(
            dir_->Path(), *certs_, std::initializer_list<test::TlsListener>{test::TlsListener::kCa});
    }
    static void TearDownTestSuite() {
        receiver_.reset();
        certs_.reset();
        dir_.reset();
    }

    // A message with a text no other test sends.
    static Message Unique(const char* what) {
        static std::atomic<int> counter{0};
        Message m = TestMessage();
        m.text = std::string(what) + " token-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        return m;
    }

    static std::unique_ptr<test::TempDir> dir_;
    static std::unique_ptr<test::TestCerts> certs_;
    static std::unique_ptr<test::RsyslogReceiver> receiver_;
};

std::unique_ptr<test::TempDir> Rsyslog::dir_;
std::unique_ptr<test::TestCerts> Rsyslog::certs_;
std::unique_ptr<test::RsyslogReceiver> Rsyslog::receiver_;

enum class Kind { kUdp, kTcp, kTls };

struct DeliveryCase {
    const char* name;
    Kind kind;
    const char* server;
    Format format;
};

TEST_F(Rsyslog, ReceiverParsesWhatWasSent) {
    const DeliveryCase cases[] = {
        {"UDP BSD", Kind::kUdp, "127.0.0.1", Format::kBsd},
        {"UDP IETF", Kind::kUdp, "127.0.0.1", Format::kIetf},
        {"TCP BSD", Kind::kTcp, "127.0.0.1", Format::kBsd},
        {"TCP IETF", Kind::kTcp, "127.0.0.1", Format::kIetf},
        {"TLS BSD", Kind::kTls, "127.0.0.1", Format::kBsd},
        {"TLS IETF", Kind::kTls, "127.0.0.1", Format::kIetf},
        {"TLS to a name", Kind::kTls, "localhost", Format::kIetf},
        {"TCP to a name", Kind::kTcp, "localhost", Format::kBsd},
        {"UDP over IPv6", Kind::kUdp, "::1", Format::kIetf},
        {"TCP over IPv6", Kind::kTcp, "::1", Format::kIetf},
        {"TLS over IPv6", Kind::kTls, "::1", Format::kBsd},
    };
    const bool ipv6 = test::HasIpv6Loopback();
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!ipv6 && std::string(c.server) == "::1")
            continue;
        Destination d;
        d.server = c.server;
        d.transport = c.kind == Kind::kUdp ? Transport::kUdp : Transport::kTcp;
        d.tls = c.kind == Kind::kTls;
        d.port = d.tls ? receiver_->TlsPort() : receiver_->PlainPort();
        d.caDir = certs_->caDir;
        Message m = Unique(c.name);
        m.text +=
            " Gr\xc3\xbc\xc3\x9f"
            "e";
        test::ClearCapturedLog();
        ASSERT_EQ(SendMessage(d, c.format, m), 0) << (test::CapturedLog().empty() ? "" : test::CapturedLog()[0].text);
        auto got = receiver_->WaitFor(m.text, 10s);
        ASSERT_TRUE(got) << "not received";
        EXPECT_EQ(got->host, m.host);
        EXPECT_EQ(got->appName, "Orvanel");
        EXPECT_EQ(got->severity, "notice");
        EXPECT_EQ(got->facility, "user");
        // The BSD form's message keeps the space after the tag's colon.
        EXPECT_EQ(got->msg, c.format == Format::kBsd ? " " + m.text : m.text);
        EXPECT_TRUE(test::CapturedLog().empty());
    }
}

TEST_F(Rsyslog, TheTestMessageArrives) {
    Destination d{"127.0.0.1", receiver_->TlsPort(), Transport::kTcp, true, certs_->caDir};
    Message m = TestMessage();
    ASSERT_EQ(SendMessage(d, Format::kIetf, m), 0);
    auto got = receiver_->WaitFor(m.text, 10s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->host, m.host);
}

TEST_F(Rsyslog, OneConnectionCarriesManyMessages) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        Destination d{"127.0.0.1", tls ? receiver_->TlsPort() : receiver_->PlainPort(), Transport::kTcp, tls,
                      certs_->caDir};
        Connection c;
        ASSERT_EQ(c.Open(d), 0);
        std::vector<Message> sent;
        for (int i = 0; i < 3; ++i) {
            sent.push_back(Unique("many"));
            ASSERT_EQ(c.Send(Format::kIetf, sent.back()), 0);
        }
        ASSERT_EQ(c.Close(), 0);
        for (const Message& m : sent)
            EXPECT_TRUE(receiver_->WaitFor(m.text, 10s)) << m.text;
    }
}

struct TlsRefusal {
    const char* name;
    const char* server;
    test::TlsListener listener;
    bool emptyCaDir;
    const char* stage;
    const char* cause;
};

// Each case meets a receiver of its own, whose one TLS listener refuses it.
TEST_F(Rsyslog, TlsRefusals) {
    using L = test::TlsListener;
    const TlsRefusal cases[] = {
        {"certificate from another CA", "127.0.0.1", L::kOtherCa, false, "chain verification",
         "unable to get local issuer certificate"},
        {"certificate for another address", "127.0.0.1", L::kOtherName, false, "name verification",
         "IP address mismatch"},
        {"certificate for another name", "localhost", L::kOtherName, false, "name verification", "hostname mismatch"},
        // rsyslogd sends its CA along with its certificate.
        {"no CA certificate in the CA directory", "127.0.0.1", L::kCa, true, "chain verification",
         "self-signed certificate in certificate chain"},
        {"server demands a client certificate", "127.0.0.1", L::kClientCert, false, "TLS handshake",
         "certificate required"},
    };
    int n = 0;
    for (const TlsRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        const auto caseDir = dir_->Path() / ("refusal-" + std::to_string(++n));
        test::RsyslogReceiver refusing(caseDir, *certs_, {c.listener});
        Destination d{c.server, refusing.Port(c.listener), Transport::kTcp, true,
                      c.emptyCaDir ? certs_->emptyCaDir : certs_->caDir};
        test::ClearCapturedLog();
        EXPECT_LT(SendMessage(d, Format::kIetf, Unique(c.name)), 0);
        std::vector<test::LogLine> log = test::CapturedLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].priority & 7, LOG_ERR);
        EXPECT_NE(log[0].text.find(std::string("failed at ") + c.stage + ": "), std::string::npos) << log[0].text;
        EXPECT_NE(log[0].text.find(c.cause), std::string::npos) << log[0].text;
    }
}

// The appliance's certificate, made by the package's own script as the CA
// download makes it, meets receivers that check their clients.
class ClientCertificate : public Rsyslog {
protected:
    static void SetUpTestSuite() {
        Rsyslog::SetUpTestSuite();
        keys_ = dir_->Path() / "keys";
        std::filesystem::create_directory(keys_);
        const std::vector<std::string> argv{ORVANEL_MKCERT, keys_.string()};
        const test::ProgramResult made = test::RunProgram(argv);
        ASSERT_EQ(made.status, 0) << test::Describe(argv, made);
    }

    static std::string HostName() {
        char host[HOST_NAME_MAX + 1] = {};
        EXPECT_EQ(gethostname(host, sizeof host - 1), 0);
        return host;
    }

    static std::filesystem::path keys_;
};

std::filesystem::path ClientCertificate::keys_;

// What a receiver does with this appliance's session.
enum class Verdict {
    kAccepts,
    kRefuses,
    // rsyslog 8.2302 (ossl driver) checks an x509/name peer only when the
    // client's last handshake flight has arrived by its first retry of the
    // handshake, just after it sent its own flight; else the handshake ends
    // inside its first read, the check is skipped and the records are taken.
    // Which of the two happens is a race on its side, so each session may go
    // either way, and the sender's answer must agree with what it did.
    kRefusesOrTakesUnchecked,
};

struct ClientCheckCase {
    const char* name;
    const char* authMode;
    bool trustsPackageCa;  // else the receiver trusts another CA only
    const char* peer;      // x509/name: the permitted peer; "=host": this host's name
    bool presentsCertificate;
    Verdict verdict;
    const char* cause;  // of a refusal
};

// Each case meets a receiver of its own, whose one TLS listener checks the
// client as the case says.
TEST_F(ClientCertificate, ReceiversThatCheckClientsAcceptThisApplianceOnly) {
    constexpr const char* kRefused = "the server refused this appliance's certificate: ";
    const ClientCheckCase cases[] = {
        {"certificate valid for the downloaded CA", "x509/certvalid", true, "", true, Verdict::kAccepts, ""},
        {"name permitted", "x509/name", true, "=host", true, Verdict::kAccepts, ""},
        {"receiver trusting another CA", "x509/certvalid", false, "", true, Verdict::kRefuses, kRefused},
        {"name checked against another CA", "x509/name", false, "=host", true, Verdict::kRefuses, kRefused},
        {"name not permitted", "x509/name", true, "another-appliance.example", true, Verdict::kRefusesOrTakesUnchecked,
         kRefused},
        {"no certificate to present", "x509/certvalid", true, "", false, Verdict::kRefuses,
         "the server asked for a client certificate, and this appliance has none to present (its certificate: \""},
    };
    int n = 0;
    for (const ClientCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string peer = std::string(c.peer) == "=host" ? HostName() : c.peer;
        test::ClientCheck check{c.authMode, c.trustsPackageCa ? keys_ / "ca.crt" : dir_->Path() / "otherca.crt", peer};
        test::RsyslogReceiver checking(dir_->Path() / ("checks-" + std::to_string(++n)), *certs_, check);
        Destination d{"127.0.0.1", checking.ChecksClientsPort(), Transport::kTcp, true, certs_->caDir};
        const std::filesystem::path cert = c.presentsCertificate ? keys_ / "server.crt" : keys_ / "missing.crt";
        d.clientCertFile = cert.string();
        d.clientKeyFile = (keys_ / "server.key").string();
        // A race on the receiver's side is met over several sessions.
        const int sessions = c.verdict == Verdict::kRefusesOrTakesUnchecked ? 6 : 1;
        for (int session = 0; session < sessions; ++session) {
            SCOPED_TRACE("session " + std::to_string(session));
            const Message m = Unique(c.name);
            test::ClearCapturedLog();
            const int sent = SendMessage(d, Format::kIetf, m);
            const std::vector<test::LogLine> log = test::CapturedLog();
            if (c.verdict == Verdict::kAccepts || (c.verdict == Verdict::kRefusesOrTakesUnchecked && sent == 0)) {
                EXPECT_EQ(sent, 0) << (log.empty() ? "" : log[0].text);
                EXPECT_TRUE(log.empty()) << log[0].text;
                EXPECT_TRUE(checking.WaitFor(m.text, 10s)) << "answered as delivered, not received";
                continue;
            }
            EXPECT_LT(sent, 0);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].text.find(std::string("failed at TLS handshake: ") + c.cause), std::string::npos)
                << log[0].text;
            EXPECT_FALSE(checking.WaitFor(m.text, 500ms)) << "a refused client's message arrived";
        }
    }
}

TEST_F(ClientCertificate, AServerThatDoesNotAskIsServedWithOrWithoutACertificate) {
    for (bool files : {true, false}) {
        SCOPED_TRACE(files ? "certificate there" : "certificate missing");
        Destination d{"127.0.0.1", receiver_->TlsPort(), Transport::kTcp, true, certs_->caDir};
        d.clientCertFile = (keys_ / (files ? "server.crt" : "missing.crt")).string();
        d.clientKeyFile = (keys_ / (files ? "server.key" : "missing.key")).string();
        const Message m = Unique("not asked");
        ASSERT_EQ(SendMessage(d, Format::kIetf, m), 0);
        EXPECT_TRUE(receiver_->WaitFor(m.text, 10s));
    }
}

}  // namespace
}  // namespace yelt::sender
