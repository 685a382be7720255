// The client service through the installed package: "set" starts it from the
// shipped job definition, records written to its socket with logger arrive at
// a real rsyslogd, and none is lost while the server is away, when the
// service is killed, or when TLS fails until the right CA is installed; past
// the disk cap what is missing is what the status file counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "e2e/client_service_fixture.h"
#include "e2e/installed_package.h"
#include "support/rsyslog_receiver.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace {

namespace fs = std::filesystem;
namespace rs = orvanel::test;
using namespace orvanel::test;
using namespace std::chrono_literals;

Json::Value Status() {
    try {
        return ParseJson(ReadFile(kClientStatus));
    } catch (const std::exception&) {
        return Json::Value();
    }
}

// The status once it counts `received` records and nothing is queued any
// more (or the bound passed).
Json::Value SettledStatus(std::uint64_t received, std::chrono::milliseconds bound) {
    return StatusWhen(
        [received](const Json::Value& s) {
            return s["received"].asUInt64() >= received && s["queued_disk"].asUInt64() == 0 &&
                   s["queued_memory"].asUInt64() == 0;
        },
        bound);
}

class ClientServiceTest : public ClientServiceFixture {};

struct DeliveryCase {
    const char* name;
    const char* protocol;
    bool ssl;
    const char* format;
};

constexpr DeliveryCase kDeliveryCases[] = {
    {"UDP, BSD", "udp", false, "bsd"},   {"UDP, IETF", "udp", false, "ietf"}, {"TCP, BSD", "tcp", false, "bsd"},
    {"TCP, IETF", "tcp", false, "ietf"}, {"TLS, BSD", "tcp", true, "bsd"},    {"TLS, IETF", "tcp", true, "ietf"},
};

TEST_F(ClientServiceTest, RecordsFromLoggerArriveInTheConfiguredForm) {
    InstallCa(certs_->caCrt);
    for (const DeliveryCase& c : kDeliveryCases) {
        SCOPED_TRACE(c.name);
        rs::TempDir receiverDir;
        RsyslogReceiver receiver(receiverDir.Path(), *certs_, {TlsListener::kCa});
        Enable(SetParams(c.ssl ? receiver.TlsPort() : receiver.PlainPort(), c.protocol, c.ssl, c.format));

        const std::string token = std::string("delivery-") + c.protocol + (c.ssl ? "-tls-" : "-") + c.format;
        struct Sent {
            std::vector<std::string> flags;
            const char* app;
            const char* severity;
            const char* facility;
        };
        const Sent kSent[] = {
            {{"-t", "Norvel", "-p", "local4.warning"}, "Norvel", "warning", "local4"},
            {{"--rfc5424", "-t", "PQZ", "-p", "daemon.err"}, "PQZ", "err", "daemon"},
        };
        for (const Sent& s : kSent) {
            ASSERT_EQ(LogToService(s.flags, token + " from " + s.app), "");
        }
        std::vector<ReceivedFields> got = receiver.WaitForCount(token, 2, kArrival);
        ASSERT_EQ(got.size(), 2u) << ReadLog();
        for (const Sent& s : kSent) {
            SCOPED_TRACE(s.app);
            const ReceivedFields* r = nullptr;
            for (const ReceivedFields& g : got) {
                if (g.appName == s.app)
                    r = &g;
            }
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->host, HostName());
            EXPECT_EQ(r->severity, s.severity);
            EXPECT_EQ(r->facility, s.facility);
            // rsyslog keeps the blank after a BSD tag's colon in the text.
            const std::string text = token + " from " + s.app;
            EXPECT_EQ(r->msg, std::string(c.format) == "bsd" ? " " + text : text);
        }
        MethodResult get = CallMethod(kClientApi, "get", ParseJson("{}"));
        EXPECT_EQ(get.answer["data"]["enable"], true);
    }
}

TEST_F(ClientServiceTest, DisablingStopsTheServiceAndKeepsWhatIsQueued) {
    // A port nobody listens on.
    RsyslogReceiver receiver(dir_->Path() / "never-started", nullptr, RsyslogReceiver::Launch::kLater);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    SocketWriter writer;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writer.Send(Record("kept", i)));
    std::this_thread::sleep_for(1500ms);  // past a sync of the queue
    MethodResult r = CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
    ASSERT_EQ(r.answer, SuccessAnswer()) << Describe({"set"}, r.run);
    EXPECT_FALSE(fs::exists(kClientPidFile));
    EXPECT_FALSE(writer.Send(Record("kept", 99)));  // nobody reads the socket
    Json::Value status = Status();
    EXPECT_EQ(status["queued_disk"].asUInt64(), 20u);
    // And the next run sends them.
    receiver.Start();
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    EXPECT_EQ(Distinct(WaitForDistinct(receiver, "kept", 20), "kept").size(), 20u) << ReadLog();
}

TEST_F(ClientServiceTest, ARestartedReceiverGetsEveryRecord) {
    rs::TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    SocketWriter writer;
    constexpr int kRecords = 3000;
    // About 1000 records a second; the receiver goes for a second in the middle.
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(writer.Send(Record("restart", i)));
        if (i == 1000)
            receiver.Stop();
        if (i == 2000)
            receiver.Start();
        if (i % 10 == 0)
            std::this_thread::sleep_for(10ms);
    }
    std::vector<ReceivedFields> got = WaitForDistinct(receiver, "restart", kRecords);
    const std::set<int> distinct = Distinct(got, "restart");
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kRecords)) << ReadLog();
    const Json::Value status = SettledStatus(kRecords, 10s);
    RecordProperty("repeats", static_cast<int>(got.size() - distinct.size()));
    std::cout << "receiver restart: " << distinct.size() << " of " << kRecords << " arrived, "
              << got.size() - distinct.size() << " repeats; status resent " << status["resent"].asUInt64()
              << ", reconnects " << status["reconnects"].asUInt64() << "\n";
    EXPECT_GE(status["reconnects"].asUInt64(), 1u);
    EXPECT_EQ(status["dropped"].asUInt64(), 0u);
}

TEST_F(ClientServiceTest, AServiceKilledMidStreamDeliversEveryRecordAtLeastOnce) {
    rs::TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    const Json::Value params = SetParams(receiver.PlainPort(), "tcp", false, "ietf");
    Enable(params);
    SocketWriter writer;
    constexpr int kRecords = 2000;
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(writer.Send(Record("killed", i)));
        if (i % 10 == 0)
            std::this_thread::sleep_for(5ms);
        if (i == 1000) {
            // Records still in the socket's queue die with the process
            // unread; a moment lets the service read them, not send them.
            std::this_thread::sleep_for(20ms);
            ASSERT_EQ(kill(ServicePid(), SIGKILL), 0);
            std::this_thread::sleep_for(100ms);
            Enable(params);
        }
    }
    std::vector<ReceivedFields> got = WaitForDistinct(receiver, "killed", kRecords);
    const std::set<int> distinct = Distinct(got, "killed");
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kRecords)) << ReadLog();
    const Json::Value status = SettledStatus(0, 10s);
    std::cout << "kill -9: " << distinct.size() << " of " << kRecords << " arrived, " << got.size() - distinct.size()
              << " repeats; the new run counted " << status["resent"].asUInt64() << " as resent\n";
    // The new run counts at least the repeats that it sent itself.
    EXPECT_LE(status["resent"].asUInt64(), got.size() - distinct.size());
}

TEST_F(ClientServiceTest, PastTheDiskCapWhatIsMissingIsWhatIsCounted) {
    // The cap as an administrator sets it: an argument in the job definition.
    std::string job = ReadFile(kClientJobFile);
    job += "arg=--queue-cap\narg=65536\n";
    WriteFile(kClientJobFile, job, 0644);
    rs::TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr, RsyslogReceiver::Launch::kLater);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    SocketWriter writer;
    constexpr int kRecords = 3000;  // about 200 KB against a cap of 64 KiB
    for (int i = 0; i < kRecords; ++i)
        ASSERT_TRUE(writer.Send(Record("capped", i)));
    std::this_thread::sleep_for(300ms);
    receiver.Start();
    const Json::Value status = SettledStatus(kRecords, 30s);
    std::this_thread::sleep_for(500ms);
    const std::set<int> distinct = Distinct(receiver.Lines("capped"), "capped");
    EXPECT_GT(status["dropped"].asUInt64(), 0u);
    EXPECT_EQ(status["dropped"].asUInt64() + distinct.size(), static_cast<size_t>(kRecords)) << ReadLog();
    // The oldest went: what arrived is the newest, without a gap.
    ASSERT_FALSE(distinct.empty());
    EXPECT_EQ(*distinct.rbegin(), kRecords - 1);
    EXPECT_EQ(static_cast<size_t>(*distinct.rbegin() - *distinct.begin() + 1), distinct.size());
}

TEST_F(ClientServiceTest, ATlsServerOfAnotherCaGetsNothingUntilItsCaIsInstalled) {
    rs::TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), *certs_, {TlsListener::kOtherCa});
    InstallCa(certs_->caCrt);
    const Json::Value params = SetParams(receiver.OtherCaPort(), "tcp", true, "bsd");
    Enable(params);
    SocketWriter writer;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(writer.Send(Record("otherca", i)));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(receiver.Lines("otherca").empty());
    const Json::Value status = Status();
    EXPECT_EQ(status["last_failure"]["stage"], "chain verification");
    EXPECT_EQ(status["queued_disk"].asUInt64(), 10u);
    EXPECT_NE(ReadLog().find("failed at chain verification"), std::string::npos) << ReadLog();

    InstallCa(certs_->caCrt.parent_path() / "otherca.crt");
    Enable(params);
    EXPECT_EQ(Distinct(WaitForDistinct(receiver, "otherca", 10), "otherca").size(), 10u) << ReadLog();
}

// The receiver trusts the CA that the administrator downloaded, and so takes
// the service's records, which it sends with the package's certificate; one
// that trusts another CA refuses the appliance, and the service says so.
TEST_F(ClientServiceTest, AReceiverThatChecksClientsTakesThisApplianceUnlessItTrustsAnotherCa) {
    const fs::path downloaded = dir_->Path() / "downloaded-ca.crt";
    MethodResult download = CallMethod(kCaApi, "download", ParseJson("{}"), downloaded.string());
    ASSERT_EQ(download.run.status, 0) << Describe({"download"}, download.run);
    InstallCa(certs_->caCrt);

    struct Case {
        const char* name;
        const char* token;
        const char* authMode;
        fs::path trusted;
        std::string peer;
        bool accepted;
    };
    const Case cases[] = {
        {"valid for the downloaded CA", "certvalid", "x509/certvalid", downloaded, "", true},
        {"the appliance's name permitted", "namecheck", "x509/name", downloaded, HostName(), true},
        {"a receiver that trusts another CA", "refusing", "x509/certvalid", dir_->Path() / "otherca.crt", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rs::TempDir receiverDir;
        RsyslogReceiver receiver(receiverDir.Path(), *certs_, ClientCheck{c.authMode, c.trusted, c.peer});
        Enable(SetParams(receiver.ChecksClientsPort(), "tcp", true, "bsd"));
        SocketWriter writer;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(writer.Send(Record(c.token, i)));
        }
        if (c.accepted) {
            EXPECT_EQ(Distinct(WaitForDistinct(receiver, c.token, 3), c.token).size(), 3u) << ReadLog();
            continue;
        }
        std::this_thread::sleep_for(2s);
        EXPECT_TRUE(receiver.Lines(c.token).empty());
        EXPECT_EQ(Status()["last_failure"]["stage"], "TLS handshake") << ReadLog();
        EXPECT_NE(ReadLog().find("failed at TLS handshake: the server refused this appliance's certificate: "),
                  std::string::npos)
            << ReadLog();
    }
}

}  // namespace
