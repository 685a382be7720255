// The store's test message shows the package's own certificate to a real
// rsyslogd that checks its clients, and says which side refused when one
// does. The certificate is made on the way by the package's script, where
// the installed package keeps it.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/yelt_syslog_setting.h"
#include "support/rsyslog_receiver.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace yelt::setting {
namespace {

namespace fs = std::filesystem;
namespace test = orvanel::test;
using namespace std::chrono_literals;

const fs::path kRoot = ORVANEL_PACKAGE_ROOT;
const fs::path kKeys = kRoot / "service/conf/keys";
const fs::path kScript = kRoot / "service/scripts/cert/mkcert.sh";

std::string HostName() {
    char host[HOST_NAME_MAX + 1] = {};
    EXPECT_EQ(gethostname(host, sizeof host - 1), 0);
    return host;
}

class ClientCertificateTest : public ::testing::Test {
protected:
    // The package's tree as the install leaves it: its script, no keys yet.
    void SetUp() override {
        fs::remove_all(kRoot);
        fs::create_directories(kScript.parent_path());
        fs::create_directories(kKeys.parent_path());
        fs::copy_file(ORVANEL_MKCERT, kScript);
        certs_ = test::MakeTestCerts(dir_.Path());
    }
    void TearDown() override { fs::remove_all(kRoot); }

    // The test message over TLS to port, trusting the tests' CA.
    YeltSyslogSetting::SendFailure Send(int port) {
        YeltSyslogSetting setting;
        setting.ServerSet("127.0.0.1");
        setting.PortSet(port);
        setting.TransModeSet(0);
        setting.SSLSet(1);
        setting.FormatSet(1);
        setting.CertPathSet(certs_.caDir.string());
        const int sent = setting.SendTestLogMsg();
        EXPECT_EQ(sent < 0, !setting.LastSendFailure().stage.empty());
        return setting.LastSendFailure();
    }

    test::TempDir dir_;
    test::TestCerts certs_;
};

TEST_F(ClientCertificateTest, TheMadeCertificateIsAcceptedAndAnotherCasReceiverRefusesIt) {
    // A receiver that does not ask is served, and the certificate is made on
    // the way, as the CA download would make it.
    test::RsyslogReceiver plain(dir_.Path() / "plain", certs_, {test::TlsListener::kCa});
    EXPECT_EQ(Send(plain.TlsPort()).stage, "");
    ASSERT_TRUE(fs::exists(kKeys / "server.crt"));
    ASSERT_TRUE(fs::exists(kKeys / "ca.crt"));
    EXPECT_EQ(fs::status(kKeys).permissions() & fs::perms::all, fs::perms::owner_all);

    struct Case {
        const char* name;
        const char* authMode;
        fs::path trusted;
        std::string peer;
        const char* stage;
        const char* cause;
    };
    const Case cases[] = {
        {"valid for the downloaded CA", "x509/certvalid", kKeys / "ca.crt", "", "", ""},
        {"the appliance's name permitted", "x509/name", kKeys / "ca.crt", HostName(), "", ""},
        {"another CA trusted", "x509/certvalid", dir_.Path() / "otherca.crt", "", "TLS handshake",
         "the server refused this appliance's certificate: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RsyslogReceiver checking(dir_.Path() / ("checks-" + std::to_string(++n)), certs_,
                                       test::ClientCheck{c.authMode, c.trusted, c.peer});
        const YeltSyslogSetting::SendFailure failure = Send(checking.ChecksClientsPort());
        EXPECT_EQ(failure.stage, c.stage);
        EXPECT_NE(failure.cause.find(c.cause), std::string::npos) << failure.cause;
    }
}

TEST_F(ClientCertificateTest, WithoutACertificateOnlyAReceiverThatAsksRefuses) {
    // Nothing can make it: the script is gone.
    fs::remove(kScript);
    test::RsyslogReceiver plain(dir_.Path() / "plain", certs_, {test::TlsListener::kCa});
    EXPECT_EQ(Send(plain.TlsPort()).stage, "");
    EXPECT_FALSE(fs::exists(kKeys / "server.crt"));

    test::RsyslogReceiver checking(dir_.Path() / "checks", certs_, {test::TlsListener::kClientCert});
    const YeltSyslogSetting::SendFailure failure = Send(checking.ClientCertPort());
    EXPECT_EQ(failure.stage, "TLS handshake");
    EXPECT_NE(failure.cause.find("the server asked for a client certificate, and this appliance has none to present"),
              std::string::npos)
        << failure.cause;
}

}  // namespace
}  // namespace yelt::setting
