// The test method through the installed package: a test message to a real
// rsyslogd on loopback, over UDP, TCP and TLS in both forms, and the ways in
// which a test fails.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "e2e/installed_package.h"
#include "support/net_probe.h"
#include "support/rsyslog_receiver.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;
using namespace std::chrono_literals;

const fs::path kClientKeys = kConfDir / "client_keys";

// A test that fails must still answer well within this, whatever the remote
// server does: the sender bounds each of its stages.
constexpr auto kAnswerBound = 15s;
// How long a sent message may take to show in the receiver's output.
constexpr auto kArrivalBound = 10s;

const Json::Value kSuccess = ParseJson(R"({"success":true,"data":null})");
const Json::Value kNotSent = ParseJson(R"({"success":false,"error":{"code":5005,"data":null}})");

std::string HostName() {
    char host[HOST_NAME_MAX + 1] = {};
    EXPECT_EQ(gethostname(host, sizeof host - 1), 0);
    return host;
}

// The text of the store's test message, as the sender writes it.
std::string TestMessageText() { return "This is a test of the remote syslog client on " + HostName() + "."; }

struct TimedResult {
    MethodResult call;
    std::chrono::steady_clock::duration elapsed;
};

TimedResult CallTest(const Json::Value& params) {
    const auto start = std::chrono::steady_clock::now();
    MethodResult call = CallMethod(kClientApi, "test", params);
    return {call, std::chrono::steady_clock::now() - start};
}

Json::Value TestParams(const std::string& server, int port, const std::string& protocol, bool ssl,
                       const std::string& format, const std::string& serverType) {
    Json::Value p;
    p["enable"] = true;
    p["server"] = server;
    p["port"] = port;
    p["protocol"] = protocol;
    p["ssl"] = ssl;
    p["format"] = format;
    p["server_type"] = serverType;
    return p;
}

class ClientTestSendTest : public testing::Test {
protected:
    // One install and one set of certificates for the whole program: making
    // them is the slow part.
    static void SetUpTestSuite() {
        ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), "");
        dir_ = std::make_unique<TempDir>();
        certs_ = std::make_unique<TestCerts>(MakeTestCerts(dir_->Path()));
    }
    static void TearDownTestSuite() {
        certs_.reset();
        dir_.reset();
    }

    // The client's CA, installed as the administrator does it.
    static void InstallCa() {
        Json::Value params;
        params["upload_crt_tmp"] = certs_->caCrt.string();
        MethodResult r = CallMethod(kCaApi, "upload", params);
        ASSERT_EQ(r.answer, kSuccess) << Describe({"upload"}, r.run);
    }

    static void RemoveCa() { fs::remove_all(kClientKeys); }

    // Nothing to test with when the install or the certificates failed.
    void SetUp() override { ASSERT_TRUE(certs_) << "the suite's setup failed"; }

    // The client service must not outlive the test, whatever failed in it.
    void TearDown() override {
        const fs::path job = kJobsDir / (std::string(kClientJob) + ".job");
        if (fs::exists(job)) {
            CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
            fs::remove(job);
        }
    }

    static std::unique_ptr<TempDir> dir_;
    static std::unique_ptr<TestCerts> certs_;
};

std::unique_ptr<TempDir> ClientTestSendTest::dir_;
std::unique_ptr<TestCerts> ClientTestSendTest::certs_;

struct SendCase {
    const char* name;
    const char* protocol;
    bool ssl;
    const char* format;
    const char* serverType;
    const char* server;
};

constexpr SendCase kSendCases[] = {
    {"UDP, BSD", "udp", false, "bsd", "ip", "127.0.0.1"},        {"UDP, IETF", "udp", false, "ietf", "ip", "127.0.0.1"},
    {"TCP, BSD", "tcp", false, "bsd", "ip", "127.0.0.1"},        {"TCP, IETF", "tcp", false, "ietf", "ip", "127.0.0.1"},
    {"TLS, BSD", "tcp", true, "bsd", "ip", "127.0.0.1"},         {"TLS, IETF", "tcp", true, "ietf", "ip", "127.0.0.1"},
    {"TCP to a name", "tcp", false, "bsd", "name", "localhost"},
};

TEST_F(ClientTestSendTest, TheReceiverParsesTheTestMessageThatWasSent) {
    for (const SendCase& c : kSendCases) {
        SCOPED_TRACE(c.name);
        // A receiver of its own, so that the only line in its output is this
        // case's (the test message's text is always the same).
        TempDir receiverDir;
        RsyslogReceiver receiver(receiverDir.Path(), c.ssl ? certs_.get() : nullptr);
        if (c.ssl) {
            InstallCa();
        }
        const int port = c.ssl ? receiver.TlsPort() : receiver.PlainPort();

        TimedResult r = CallTest(TestParams(c.server, port, c.protocol, c.ssl, c.format, c.serverType));

        EXPECT_EQ(r.call.run.status, 0) << Describe({"test"}, r.call.run);
        EXPECT_EQ(r.call.answer, kSuccess);
        const std::string text = TestMessageText();
        std::optional<ReceivedFields> got = receiver.WaitFor(text, kArrivalBound);
        ASSERT_TRUE(got.has_value()) << "nothing arrived";
        EXPECT_EQ(got->host, HostName());
        EXPECT_EQ(got->appName, "Orvanel");
        EXPECT_EQ(got->severity, "notice");
        EXPECT_EQ(got->facility, "user");
        // A BSD message's text keeps the space after its tag.
        EXPECT_EQ(got->msg, std::string(c.format) == "bsd" ? " " + text : text);
    }
}

enum class Target {
    kClosedTcp,   // bound, not listening: the connection is refused
    kFreeUdp,     // nothing bound: the datagram meets a port-unreachable
    kPlain,       // the receiver's plain TCP port, which would take the message
    kTls,         // the receiver's TLS port with the CA's certificate
    kOtherCa,     // TLS with a certificate from another CA
    kOtherName,   // TLS with a certificate for another host
    kClientCert,  // TLS that demands a client certificate
    kSilent,      // accepts and never says a word
};

struct FailureCase {
    const char* name;
    Target target;
    const char* protocol;
    bool ssl;
    const char* serverType;
    const char* server;
    bool caInstalled;
};

constexpr FailureCase kFailureCases[] = {
    {"closed TCP port", Target::kClosedTcp, "tcp", false, "ip", "127.0.0.1", true},
    {"UDP to a closed port", Target::kFreeUdp, "udp", false, "ip", "127.0.0.1", true},
    {"TLS certificate from another CA", Target::kOtherCa, "tcp", true, "ip", "127.0.0.1", true},
    {"TLS certificate for another host", Target::kOtherName, "tcp", true, "ip", "127.0.0.1", true},
    {"TLS without an installed CA", Target::kTls, "tcp", true, "ip", "127.0.0.1", false},
    {"TLS server that never answers", Target::kSilent, "tcp", true, "ip", "127.0.0.1", true},
    {"TLS server demanding a client certificate", Target::kClientCert, "tcp", true, "ip", "127.0.0.1", true},
    {"a name that does not resolve", Target::kPlain, "tcp", false, "name", "no-such-host.invalid", true},
    {"server_type in upper case", Target::kPlain, "tcp", false, "IP", "127.0.0.1", true},
};

TEST_F(ClientTestSendTest, FailedSendsAreAnsweredNotSentWithinABound) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), certs_.get());
    ClosedTcpPort closedTcp;
    SilentServer silent;

    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        if (c.caInstalled) {
            InstallCa();
        } else {
            RemoveCa();
        }
        int port = 0;
        switch (c.target) {
        case Target::kClosedTcp:
            port = closedTcp.Port();
            break;
        case Target::kFreeUdp:
            port = FreePort();
            break;
        case Target::kPlain:
            port = receiver.PlainPort();
            break;
        case Target::kTls:
            port = receiver.TlsPort();
            break;
        case Target::kOtherCa:
            port = receiver.OtherCaPort();
            break;
        case Target::kOtherName:
            port = receiver.OtherNamePort();
            break;
        case Target::kClientCert:
            port = receiver.ClientCertPort();
            break;
        case Target::kSilent:
            port = silent.Port();
            break;
        }

        TimedResult r = CallTest(TestParams(c.server, port, c.protocol, c.ssl, "ietf", c.serverType));

        EXPECT_EQ(r.call.run.status, 1) << Describe({"test"}, r.call.run);
        EXPECT_EQ(r.call.answer, kNotSent);
        EXPECT_LT(r.elapsed, kAnswerBound);
    }
    // None of them got a message through to the receiver.
    EXPECT_FALSE(receiver.WaitFor(TestMessageText(), 500ms).has_value());
}

// The administrator downloads the package's CA and gives it to a remote
// server that checks its clients; the test method then presents the
// package's certificate, which that CA signed.
TEST_F(ClientTestSendTest, AReceiverThatChecksClientsAcceptsThisApplianceAndNoneOfAnotherCa) {
    const fs::path downloaded = dir_->Path() / "downloaded-ca.crt";
    MethodResult download = CallMethod(kCaApi, "download", ParseJson("{}"), downloaded.string());
    ASSERT_EQ(download.run.status, 0) << Describe({"download"}, download.run);
    ASSERT_TRUE(fs::exists(downloaded));
    InstallCa();

    struct Case {
        const char* name;
        const char* authMode;
        fs::path trusted;
        std::string peer;
        const Json::Value& answer;
    };
    const Case cases[] = {
        {"valid for the downloaded CA", "x509/certvalid", downloaded, "", kSuccess},
        {"the appliance's name permitted", "x509/name", downloaded, HostName(), kSuccess},
        {"a receiver that trusts another CA", "x509/certvalid", dir_->Path() / "otherca.crt", "", kNotSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir receiverDir;
        RsyslogReceiver receiver(receiverDir.Path(), *certs_, ClientCheck{c.authMode, c.trusted, c.peer});

        TimedResult r = CallTest(TestParams("127.0.0.1", receiver.ChecksClientsPort(), "tcp", true, "ietf", "ip"));

        EXPECT_EQ(r.call.answer, c.answer) << Describe({"test"}, r.call.run);
        const bool sent =
            receiver.WaitFor(TestMessageText(), &c.answer == &kSuccess ? kArrivalBound : 500ms).has_value();
        EXPECT_EQ(sent, &c.answer == &kSuccess);
    }
}

TEST_F(ClientTestSendTest, TestLeavesTheStoredSettingsAndTheServiceAlone) {
    const fs::path job = kJobsDir / (std::string(kClientJob) + ".job");
    WriteFile(job, "# test stand-in for the syslog client\ncommand=/bin/sleep\narg=600\n");
    MethodResult set = CallMethod(kClientApi, "set", ParseJson(R"({"enable":true,"server":"192.0.2.10","port":1514,
        "protocol":"tcp","ssl":false,"format":"ietf","level_filter":"warning","app_filter":{"pqz":true}})"));
    ASSERT_EQ(set.answer, kSuccess) << Describe({"set"}, set.run);
    MethodResult before = CallMethod(kClientApi, "get", ParseJson("{}"));
    ASSERT_EQ(before.run.status, 0) << Describe({"get"}, before.run);
    ASSERT_EQ(before.answer["data"]["enable"], true);
    const std::string storedBefore = ReadFile(kConfDir / "client.conf");

    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    ClosedTcpPort closedTcp;
    struct Case {
        const char* name;
        Json::Value params;
        const Json::Value& answer;
    };
    const Case cases[] = {
        {"a test that is sent", TestParams("127.0.0.1", receiver.PlainPort(), "udp", false, "bsd", "ip"), kSuccess},
        {"a test that fails", TestParams("127.0.0.1", closedTcp.Port(), "tcp", false, "bsd", "ip"), kNotSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedResult r = CallTest(c.params);
        EXPECT_EQ(r.call.answer, c.answer) << Describe({"test"}, r.call.run);

        MethodResult after = CallMethod(kClientApi, "get", ParseJson("{}"));
        EXPECT_EQ(after.answer, before.answer);
        EXPECT_EQ(ReadFile(kConfDir / "client.conf"), storedBefore);
    }
    EXPECT_TRUE(receiver.WaitFor(TestMessageText(), kArrivalBound).has_value());
}

}  // namespace
