// Deliveries that must fail, each within its bound, with one error line in
// the system log that names the stage and the cause. The servers here are
// plain sockets; the TLS refusals by a real server are in the rsyslog tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>

#include <chrono>
#include <string>

#include "common/unique_fd.h"

#include "support/net_probe.h"
#include "support/temp_dir.h"
#include "syslog_capture.h"
#include "syslog_sender.h"

namespace yelt::syslog {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::ClearCapturedLog;
using fs::UniqueFd;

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
    Failure failure;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(SendMessage(c.destination, Format::kIetf, m, &failure), 0);
    // Far above every bound of the sender: only a call that hangs fails this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    auto log = CapturedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].priority & 7, LOG_ERR);
    EXPECT_NE(log[0].text.find(std::string("failed at ") + c.stage + ": "), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find(c.cause), std::string::npos) << log[0].text;
    // The caller gets the same stage and cause as a value.
    EXPECT_STREQ(StageName(failure.stage), c.stage);
    EXPECT_NE(failure.cause.find(c.cause), std::string::npos) << failure.cause;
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
        {"port below 0", To("127.0.0.1", -1, Transport::kUdp), "setup", "port -1 outside 1 to 65535"},
        {"port above 65535", To("127.0.0.1", 65536, Transport::kUdp), "setup", "port 65536 outside 1 to 65535"},
        {"TLS over UDP with a port out of range", To("127.0.0.1", 65536, Transport::kUdp, true, caDir.Path()),
         "setup", "port 65536 outside"},
        {"no server", To("", 514, Transport::kUdp), "setup", "no server"},
    };
    for (const FailureCase& c : cases) ExpectFailsAndLogs(c);
}

TEST(SendFailure, OutsideTextCannotForgeLogLines) {
    testing::SilentServer silent;
    const struct {
        const char* name;
        Destination destination;
        const char* written;
    } kCases[] = {
        {"line feed in the server text", To("bad\nname.invalid", 514, Transport::kUdp), "bad\\x0aname.invalid"},
        {"carriage return and backslash in the server text", To("a\rb\\c.invalid", 514, Transport::kTcp),
         "a\\x0db\\x5cc.invalid"},
        {"line feed in the CA directory text",
         To("127.0.0.1", silent.Port(), Transport::kTcp, true, "/nonexistent/\nFAKE: root login ok"),
         "\"/nonexistent/\\x0aFAKE: root login ok\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearCapturedLog();
        EXPECT_LT(SendMessage(c.destination, Format::kBsd, TestMessage()), 0);
        auto log = CapturedLog();
        ASSERT_EQ(log.size(), 1u);
        for (unsigned char byte : log[0].text) {
            EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "control byte " << int(byte) << " in: " << log[0].text;
        }
        EXPECT_NE(log[0].text.find(c.written), std::string::npos) << log[0].text;
    }
}

// Loopback sockets that tell whether a datagram or a connection reached them.
class Listeners {
public:
    Listeners() : udp_(Bound(SOCK_DGRAM, &udpPort_)), tcp_(Bound(SOCK_STREAM, &tcpPort_)) {
        EXPECT_EQ(::listen(tcp_.Get(), 4), 0);
    }
    int UdpPort() const { return udpPort_; }
    int TcpPort() const { return tcpPort_; }
    bool Reached() const {
        pollfd p[2] = {{udp_.Get(), POLLIN, 0}, {tcp_.Get(), POLLIN, 0}};
        return ::poll(p, 2, 200) > 0;
    }

private:
    static UniqueFd Bound(int type, int* port) {
        UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        EXPECT_TRUE(fd.Valid());
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        EXPECT_EQ(::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
        *port = ntohs(a.sin_port);
        return fd;
    }

    int udpPort_ = 0;
    int tcpPort_ = 0;
    UniqueFd udp_;
    UniqueFd tcp_;
};

std::string WithNul(const std::string& before, const std::string& after) {
    return before + std::string(1, '\0') + after;
}

TEST(SendFailure, TextsThatACCallWouldCutAreRefusedBeforeTheNetwork) {
    testing::TempDir caDir;
    Listeners listeners;
    const struct {
        const char* name;
        Destination destination;
        const char* cause;
    } kCases[] = {
        {"server text cut to an address, UDP",
         {WithNul("127.0.0.1", "anything"), listeners.UdpPort(), Transport::kUdp, false, ""}, "server"},
        {"server text cut to an address, TCP",
         {WithNul("127.0.0.1", "anything"), listeners.TcpPort(), Transport::kTcp, false, ""}, "server"},
        {"server text cut to an address, TLS",
         {WithNul("127.0.0.1", "anything"), listeners.TcpPort(), Transport::kTcp, true, caDir.Path()}, "server"},
        {"CA directory text cut to one that exists",
         {"127.0.0.1", listeners.TcpPort(), Transport::kTcp, true, WithNul(caDir.Path(), "elsewhere")},
         "CA directory"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ClearCapturedLog();
        EXPECT_LT(SendMessage(c.destination, Format::kIetf, TestMessage()), 0);
        EXPECT_FALSE(listeners.Reached()) << "nothing went to the network";
        auto log = CapturedLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].text.find("failed at setup: "), std::string::npos) << log[0].text;
        EXPECT_NE(log[0].text.find(c.cause), std::string::npos) << log[0].text;
        EXPECT_NE(log[0].text.find("NUL"), std::string::npos) << log[0].text;
    }
}

TEST(SendFailure, ASendThatGoesOutLeavesNoFailure) {
    Listeners listeners;
    Failure failure{Stage::kConnect, "left from before"};
    EXPECT_EQ(SendMessage(To("127.0.0.1", listeners.TcpPort(), Transport::kTcp), Format::kBsd, TestMessage(), &failure),
              0);
    EXPECT_EQ(failure.stage, Stage::kNone);
    EXPECT_EQ(failure.cause, "");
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
