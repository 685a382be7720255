// Deliveries to a real rsyslogd on loopback: what it parsed is what was sent,
// over UDP, TCP and TLS in both forms; and the TLS refusals of a real server.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "sender/syslog_sender.h"
#include "support/net_probe.h"
#include "support/rsyslog_receiver.h"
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

}  // namespace
}  // namespace yelt::sender
