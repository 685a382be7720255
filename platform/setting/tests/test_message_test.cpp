// The test message goes out with the object's settings: to its server and
// port, over its transport, in its format; TLS over UDP is refused.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "setting/tests/test_support.h"
#include "support/net_probe.h"

namespace yelt::setting {
namespace {

using common::UniqueFd;
using orvanel::test::BindLoopback;

// poll gives 0 on timeout and -1 on error, and both become false. A closed or failed connection
// also counts as readable, so the recv that follows has to tell data from the end.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Returns the object it was given so that the send can be chained onto the call. The four integers
// are easily swapped: port, transport mode, ssl, format.
YeltSyslogSetting& Fill(YeltSyslogSetting& setting, int port, int transMode, int ssl, int format) {
    setting.ServerSet("127.0.0.1");
    setting.PortSet(port);
    setting.TransModeSet(transMode);
    setting.SSLSet(ssl);
    setting.FormatSet(format);
    setting.CertPathSet("/var/packages/Orvanel/target/service/conf/client_keys/");
    return setting;
}

// One receiver serves all three modes, and a datagram sent by any of them would wait in its queue.
// A single check after the loop therefore covers them all, at the cost of one full 200 ms wait.
TEST(TestMessageTest, TlsOverUdpIsRefusedWithoutSending) {
    const auto receiver = BindLoopback(SOCK_DGRAM);
    for (const int udpMode : {1, 2, -1}) {
        SCOPED_TRACE("transport mode " + std::to_string(udpMode));
        YeltSyslogSetting setting;
        EXPECT_LT(Fill(setting, receiver.port, udpMode, 1, 0).SendTestLogMsg(), 0);
    }
    EXPECT_FALSE(Readable(receiver.fd.Get(), 200)) << "nothing went out in the clear";
}

TEST(TestMessageTest, PortOutsideTheRangeFails) {
    // The last value is 66050, which cut to 16 bits is 514, a valid port. A range check made only
    // after such narrowing would let it through.
    for (const int port : {0, -1, 65536, 65536 + 514}) {
        SCOPED_TRACE("port " + std::to_string(port));
        YeltSyslogSetting setting;
        EXPECT_LT(Fill(setting, port, 1, 0, 0).SendTestLogMsg(), 0);
    }
}

// Takes one datagram, cut at 4096 bytes if longer. A timeout, an error and an empty datagram all
// give an empty string, which the caller treats as nothing received.
std::string ReceiveDatagram(int fd) {
    if (!Readable(fd, 5000)) {
        return {};
    }
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The character after the PRI part: the version "1" in IETF form, the
// month's first letter in BSD form.
char AfterPri(const std::string& message) {
    const std::size_t close = message.find('>');
    // For "<14>1 ..." the bracket is at index 3 and the result is '1'. The npos test is needed on
    // its own, since npos + 1 wraps to 0 and would pick the first character.
    return close == std::string::npos || close + 1 >= message.size() ? '\0' : message[close + 1];
}

struct UdpCase {
    int transMode;
    int format;
    bool ietf;
};

TEST(TestMessageTest, UdpMessageComesInTheChosenFormat) {
    // Every transport mode but 0 is UDP; only format 1 is IETF.
    const std::vector<UdpCase> cases = {{1, 0, false}, {1, 1, true}, {7, 2, false}, {-3, -1, false}};
    for (const UdpCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.transMode) + " format " + std::to_string(c.format));
        // A new receiver for each case, so a datagram from an earlier case can't be read as this
        // one's.
        const auto receiver = BindLoopback(SOCK_DGRAM);
        YeltSyslogSetting setting;
        ASSERT_EQ(Fill(setting, receiver.port, c.transMode, 0, c.format).SendTestLogMsg(), 0);
        const std::string message = ReceiveDatagram(receiver.fd.Get());
        ASSERT_FALSE(message.empty()) << "no datagram arrived";
        EXPECT_EQ(message[0], '<');
        if (c.ietf) {
            EXPECT_EQ(AfterPri(message), '1') << message;
        } else {
            EXPECT_NE(AfterPri(message), '1') << message;
        }
    }
}

TEST(TestMessageTest, TcpModeConnectsOverTcp) {
    const auto listener = BindLoopback(SOCK_STREAM);
    // Must precede the send. The kernel completes the connection from the listen queue, so the
    // send can connect and return on this same thread before accept4 is called; the bytes wait in
    // the socket's buffer.
    ASSERT_EQ(::listen(listener.fd.Get(), 4), 0);
    YeltSyslogSetting setting;
    ASSERT_EQ(Fill(setting, listener.port, 0, 0, 1).SendTestLogMsg(), 0);
    ASSERT_TRUE(Readable(listener.fd.Get(), 5000));
    const UniqueFd connection(::accept4(listener.fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(connection.Valid());
    std::string received;
    char buffer[4096];
    // TCP may deliver the message in pieces, so chunks are gathered until the sender closes, recv
    // fails, or five seconds pass with nothing to read.
    while (Readable(connection.Get(), 5000)) {
        const ssize_t got = ::recv(connection.Get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(received.find("<"), std::string::npos) << received;
}

// Uses TCP because connecting to a port without a listener is refused at once, whereas a UDP send
// can succeed with nobody there.
TEST(TestMessageTest, NoListenerFailsOverTcp) {
    // Bound and closed again: nothing listens on the port.
    const int port = BindLoopback(SOCK_STREAM).port;
    YeltSyslogSetting setting;
    EXPECT_LT(Fill(setting, port, 0, 0, 0).SendTestLogMsg(), 0);
}

}  // namespace
}  // namespace yelt::setting
