// The client service through the installed package against a second kind of
// receiver: a real syslog-ng, which reads octet-counted frames over TCP and
// TLS and parses BSD and IETF messages by its own rules. Records written to
// the service's socket with logger arrive with the host, program, level,
// facility and text that they were sent with, as they do at rsyslogd.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/client_service_fixture.h"
#include "e2e/installed_package.h"
#include "support/syslog_ng_receiver.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;

// Where scripts/deps unpacked Debian's syslog-ng-core.
const fs::path kSyslogNgRoot = ORVANEL_SYSLOG_NG_ROOT;

class ClientSyslogNgTest : public ClientServiceFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kSyslogNgRoot / "usr/sbin/syslog-ng"))
            << "syslog-ng is not unpacked in " << kSyslogNgRoot << ": run `sh scripts/deps` as root";
        ClientServiceFixture::SetUp();
    }
};

struct DeliveryCase {
    const char* name;
    bool tls;
    const char* format;
};

constexpr DeliveryCase kDeliveryCases[] = {
    {"TCP, BSD", false, "bsd"},
    {"TCP, IETF", false, "ietf"},
    {"TLS, BSD", true, "bsd"},
    {"TLS, IETF", true, "ietf"},
};

// What a local program sends, in each of the forms that the service reads,
// and the fields that syslog-ng should find in what the service made of it.
struct SentRecord {
    std::vector<std::string> flags;
    const char* program;
    const char* level;
    const char* facility;
    const char* text;  // after the token
};

const SentRecord kSentRecords[] = {
    {{"-t", "Norvel", "-p", "local4.warning"}, "Norvel", "warning", "local4", "from Norvel"},
    {{"--rfc5424", "-t", "PQZ", "-p", "daemon.err"}, "PQZ", "err", "daemon", "from PQZ"},
    {{"--rfc3164", "-t", "app.d-1", "-p", "user.info"}, "app.d-1", "info", "user", "key: value [x] 100%"},
    {{"-t", "kern2", "-p", "auth.crit"}, "kern2", "crit", "auth", "Grüße, naïve café"},
};

TEST_F(ClientSyslogNgTest, RecordsFromLoggerArriveWithTheirFields) {
    InstallCa(certs_->caCrt);
    for (const DeliveryCase& c : kDeliveryCases) {
        SCOPED_TRACE(c.name);
        TempDir receiverDir;
        SyslogNgReceiver receiver(kSyslogNgRoot, receiverDir.Path(), certs_->srvCrt, certs_->srvKey);
        Enable(SetParams(c.tls ? receiver.TlsPort() : receiver.TcpPort(), "tcp", c.tls, c.format));

        const std::string token = std::string("syslog-ng-") + (c.tls ? "tls-" : "tcp-") + c.format;
        for (const SentRecord& s : kSentRecords) {
            ASSERT_EQ(LogToService(s.flags, token + " " + s.text), "");
        }
        const std::vector<ReceivedFields> got = receiver.WaitForCount(token, std::size(kSentRecords), kArrival);
        ASSERT_EQ(got.size(), std::size(kSentRecords)) << ReadLog();
        for (const SentRecord& s : kSentRecords) {
            SCOPED_TRACE(s.program);
            const ReceivedFields* r = nullptr;
            for (const ReceivedFields& g : got) {
                if (g.appName == s.program) {
                    r = &g;
                }
            }
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->host, HostName());
            EXPECT_EQ(r->severity, s.level);
            EXPECT_EQ(r->facility, s.facility);
            EXPECT_EQ(r->msg, token + " " + s.text);
        }
    }
}

}  // namespace
