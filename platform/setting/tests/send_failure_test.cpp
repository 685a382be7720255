// A failed test message tells its caller where and why it failed: the
// sender's stage and cause come back as values, and the one line in the
// system log is the sender's own, naming the same stage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>

#include <string>

#include "../../sender/tests/syslog_capture.h"
#include "platform/common/unique_fd.h"
#include "test_support.h"

namespace yelt::setting {
namespace {

using fs::UniqueFd;
using syslog::testing::CapturedLog;
using syslog::testing::ClearCapturedLog;

// A port on 127.0.0.1 of the kernel's choice; the socket stays bound (and, for
// a stream socket, listening) while the returned owner lives.
UniqueFd BoundSocket(int type, int& port) {
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd.Valid());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
    return fd;
}

// A TCP port on 127.0.0.1 that nothing listens on.
int ClosedTcpPort() {
    int port = 0;
    const UniqueFd taken = BoundSocket(SOCK_STREAM, port);
    return port;
}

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
        setting.PortSet(c.port == 0 ? ClosedTcpPort() : c.port);
        setting.TransModeSet(c.transMode);
        setting.SSLSet(c.ssl);
        setting.CertPathSet("/var/packages/Orvanel/target/service/conf/client_keys/");
        ClearCapturedLog();
        EXPECT_LT(setting.SendTestLogMsg(), 0);

        EXPECT_EQ(setting.LastSendFailure().stage, c.stage);
        EXPECT_NE(setting.LastSendFailure().cause.find(c.cause), std::string::npos)
            << setting.LastSendFailure().cause;
        const auto log = CapturedLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].priority & 7, LOG_ERR);
        EXPECT_NE(log[0].text.find(std::string("failed at ") + c.stage + ": "), std::string::npos)
            << log[0].text;
    }
}

TEST(SendFailureTest, ASendThatGoesOutClearsTheLastFailure) {
    int port = 0;
    const UniqueFd receiver = BoundSocket(SOCK_DGRAM, port);
    YeltSyslogSetting setting;
    EXPECT_EQ(setting.LastSendFailure().stage, "") << "no send made yet";
    setting.ServerSet("127.0.0.1");
    setting.TransModeSet(1);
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
