// Deliveries that must fail, each within its bound, with one error line in
// the system log that names the stage and the cause. The servers here are
// plain sockets; the TLS refusals by a real server are in the rsyslog tests.
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>

#include "support/net_probe.h"
#include "support/temp_dir.h"
#include "syslog_capture.h"
#include "syslog_sender.h"

namespace yelt::syslog {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::ClearCapturedLog;

struct FailureCase {
    const char* name;
    Destination destination;
    const char* stage;
    const char* cause;
};

void ExpectFailsAndLogs(const FailureCase& c) {
    SCOPED_TRACE(c.name);
    ClearCapturedLog();
    Message m = TestMessage();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(SendMessage(c.destination, Format::kIetf, m), 0);
    // Far above every bound of the sender: only a call that hangs fails this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    auto log = CapturedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].priority & 7, LOG_ERR);
    EXPECT_NE(log[0].text.find(std::string("failed at ") + c.stage + ": "), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find(c.cause), std::string::npos) << log[0].text;
}

Destination To(const char* server, int port, Transport transport, bool tls = false, std::string caDir = "") {
    return Destination{server, port, transport, tls, std::move(caDir)};
}

TEST(SendFailure, Table) {
    testing::ClosedTcpPort closedTcp;
    testing::SilentServer silent;
    testing::TempDir caDir;
    const int closedUdp = testing::FreePort();
    const FailureCase cases[] = {
        {"closed TCP port", To("127.0.0.1", closedTcp.Port(), Transport::kTcp), "connect", "refused"},
        {"closed TLS port", To("127.0.0.1", closedTcp.Port(), Transport::kTcp, true, caDir.Path()), "connect",
         "refused"},
        {"UDP to a closed port", To("127.0.0.1", closedUdp, Transport::kUdp), "send", "refused"},
        {"server that never answers the handshake", To("127.0.0.1", silent.Port(), Transport::kTcp, true, caDir.Path()),
         "TLS handshake", "timed out"},
        {"name that does not resolve", To("no-such-host.invalid", 514, Transport::kTcp), "resolve",
         "name does not resolve"},
        {"TLS with a missing CA directory", To("127.0.0.1", silent.Port(), Transport::kTcp, true, "/nonexistent/ca"),
         "setup", "CA directory \"/nonexistent/ca\""},
        {"TLS with no CA directory", To("127.0.0.1", silent.Port(), Transport::kTcp, true), "setup",
         "without a CA directory"},
        {"TLS over UDP", To("127.0.0.1", closedUdp, Transport::kUdp, true, caDir.Path()), "setup", "over TCP only"},
        {"port 0", To("127.0.0.1", 0, Transport::kTcp), "setup", "port 0 outside"},
        {"no server", To("", 514, Transport::kUdp), "setup", "no server"},
    };
    for (const FailureCase& c : cases) ExpectFailsAndLogs(c);
}

TEST(SendFailure, ServerTextCannotForgeLogLines) {
    ClearCapturedLog();
    EXPECT_LT(SendMessage(To("bad\nname.invalid", 514, Transport::kUdp), Format::kBsd, TestMessage()), 0);
    auto log = CapturedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text.find('\n'), std::string::npos) << log[0].text;
}

TEST(Connection, FailureClosesAndTellsStage) {
    testing::ClosedTcpPort closedTcp;
    Connection c;
    EXPECT_LT(c.Open(To("127.0.0.1", closedTcp.Port(), Transport::kTcp)), 0);
    EXPECT_FALSE(c.IsOpen());
    EXPECT_EQ(c.LastFailure().stage, Stage::kConnect);
    EXPECT_LT(c.Send(Format::kBsd, TestMessage()), 0);
    EXPECT_EQ(c.Close(), 0);
}

}  // namespace
}  // namespace yelt::syslog
