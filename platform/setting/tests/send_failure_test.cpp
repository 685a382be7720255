// A failed test message tells its caller where and why it failed: the
// sender's stage and cause come back as values, and the one line in the
// system log is the sender's own, naming the same stage.
#include <sys/socket.h>
#include <syslog.h>

#include <string>

#include "setting/tests/test_support.h"
#include "support/net_probe.h"
#include "support/syslog_capture.h"

namespace yelt::setting {
namespace {

using orvanel::test::BindLoopback;
using orvanel::test::CapturedLog;
using orvanel::test::ClearCapturedLog;
using orvanel::test::ClosedTcpPort;

// The stage must match exactly, while the cause need only occur somewhere in the reported text.
// The server is a std::string so that it can carry a NUL byte.
struct FailureCase {
    const char* name;
    std::string server;
    int port;  // 0: a closed TCP port of the test's own
    int transMode;
    int ssl;
    const char* stage;
    const char* cause;
};

const std::string kNulServer = std::string("127.0.0.1") + '\0' + "anything";

// Each row gets a fresh object, so a stage or cause left by an earlier row cannot satisfy a later
// one.
TEST(SendFailureTest, StoreReportsTheSendersStageAndCause) {
    const FailureCase kCases[] = {
        {"TLS over UDP", "127.0.0.1", 514, 1, 1, "setup", "over TCP only"},
        {"TLS over an unknown transport mode", "127.0.0.1", 514, 7, 1, "setup", "over TCP only"},
        {"port below the range", "127.0.0.1", -1, 1, 0, "setup", "port -1 outside 1 to 65535"},
        {"port above the range", "127.0.0.1", 65536, 0, 0, "setup", "port 65536 outside 1 to 65535"},
        {"server text with a NUL byte", kNulServer, 514, 1, 0, "setup", "NUL"},
        {"no server", "", 514, 1, 0, "setup", "no server"},
        {"nothing listens", "127.0.0.1", 0, 0, 0, "connect", "refused"},
        {"name that does not resolve", "no-such-host.invalid", 514, 0, 0, "resolve", "does not resolve"},
    };
    for (const FailureCase& c : kCases) {
        SCOPED_TRACE(c.name);
        YeltSyslogSetting setting;
        setting.ServerSet(c.server);
        // Lives to the end of the iteration, past the send. Only the row with port 0 uses its
        // port; the other rows pass their number through, out-of-range ones included.
        const ClosedTcpPort closed;
        setting.PortSet(c.port == 0 ? closed.Port() : c.port);
        setting.TransModeSet(c.transMode);
        setting.SSLSet(c.ssl);
        setting.CertPathSet("/var/packages/Orvanel/target/service/conf/client_keys/");
        // Must come right before the send: lines left from the previous row would break the count
        // of exactly one.
        ClearCapturedLog();
        EXPECT_LT(setting.SendTestLogMsg(), 0);

        EXPECT_EQ(setting.LastSendFailure().stage, c.stage);
        EXPECT_NE(setting.LastSendFailure().cause.find(c.cause), std::string::npos) << setting.LastSendFailure().cause;
        const auto log = CapturedLog();
        // An assertion that stops the test, because log[0] below would be out of bounds on an
        // empty log.
        ASSERT_EQ(log.size(), 1u);
        // The low three bits of a syslog priority are the severity and the rest is the facility:
        // LOG_USER | LOG_ERR is 11, and 11 & 7 is 3, LOG_ERR.
        EXPECT_EQ(log[0].priority & 7, LOG_ERR);
        EXPECT_NE(log[0].text.find(std::string("failed at ") + c.stage + ": "), std::string::npos) << log[0].text;
    }
}

// One object goes through fail, send, fail, send, so the record must be cleared by a success and
// also filled again by a later failure. The receiver stays bound throughout to keep its port in
// use.
TEST(SendFailureTest, ASendThatGoesOutClearsTheLastFailure) {
    const orvanel::test::BoundSocket receiver = BindLoopback(SOCK_DGRAM);
    const int port = receiver.port;
    YeltSyslogSetting setting;
    EXPECT_EQ(setting.LastSendFailure().stage, "") << "no send made yet";
    setting.ServerSet("127.0.0.1");
    setting.TransModeSet(1);
    // Here port 0 is passed as it stands, unlike in the table above. Both 0 and 70000 lie outside
    // 1 to 65535, so these steps fail at "setup", before any network traffic.
    const struct {
        const char* name;
        int port;
        bool sent;
    } kSteps[] = {
        {"refused port", 0, false},
        {"to the receiver", port, true},
        {"refused port again", 70000, false},
        {"to the receiver again", port, true},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        setting.PortSet(step.port);
        if (step.sent) {
            EXPECT_EQ(setting.SendTestLogMsg(), 0);
            EXPECT_EQ(setting.LastSendFailure().stage, "");
            EXPECT_EQ(setting.LastSendFailure().cause, "");
        } else {
            EXPECT_LT(setting.SendTestLogMsg(), 0);
            EXPECT_EQ(setting.LastSendFailure().stage, "setup");
            EXPECT_NE(setting.LastSendFailure().cause, "");
        }
    }
}

// The load resets the settings to defaults, so the record of the failed send is the part of the
// object that has to outlive it.
TEST(SendFailureTest, ALoadKeepsTheLastFailure) {
    YeltSyslogSetting setting;
    setting.ServerSet("127.0.0.1");
    setting.PortSet(0);
    EXPECT_LT(setting.SendTestLogMsg(), 0);
    // No file there: the load gives the defaults, and the failure stays the
    // caller's to read.
    EXPECT_EQ(setting.SettingLoad("/var/packages/send-failure-test-missing/client.conf"), 0);
    EXPECT_EQ(setting.LastSendFailure().stage, "setup");
}

}  // namespace
}  // namespace yelt::setting
