// The test message goes out with the object's settings: to its server and
// port, over its transport, in its format; TLS over UDP is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/common/unique_fd.h"
#include "test_support.h"

namespace yelt::setting {
namespace {

using fs::UniqueFd;

// A socket on 127.0.0.1 with a port of the kernel's choice.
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

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

YeltSyslogSetting& Fill(YeltSyslogSetting& setting, int port, int transMode, int ssl, int format) {
    setting.ServerSet("127.0.0.1");
    setting.PortSet(port);
    setting.TransModeSet(transMode);
    setting.SSLSet(ssl);
    setting.FormatSet(format);
    setting.CertPathSet("/var/packages/Orvanel/target/service/conf/client_keys/");
    return setting;
}

TEST(TestMessageTest, TlsOverUdpIsRefusedWithoutSending) {
    int port = 0;
    const UniqueFd receiver = BoundSocket(SOCK_DGRAM, port);
    for (const int udpMode : {1, 2, -1}) {
        SCOPED_TRACE("transport mode " + std::to_string(udpMode));
        YeltSyslogSetting setting;
        EXPECT_LT(Fill(setting, port, udpMode, 1, 0).SendTestLogMsg(), 0);
    }
    EXPECT_FALSE(Readable(receiver.Get(), 200)) << "nothing went out in the clear";
}

TEST(TestMessageTest, PortOutsideTheRangeFails) {
    for (const int port : {0, -1, 65536, 65536 + 514}) {
        SCOPED_TRACE("port " + std::to_string(port));
        YeltSyslogSetting setting;
        EXPECT_LT(Fill(setting, port, 1, 0, 0).SendTestLogMsg(), 0);
    }
}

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
        int port = 0;
        const UniqueFd receiver = BoundSocket(SOCK_DGRAM, port);
        YeltSyslogSetting setting;
        ASSERT_EQ(Fill(setting, port, c.transMode, 0, c.format).SendTestLogMsg(), 0);
        const std::string message = ReceiveDatagram(receiver.Get());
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
    int port = 0;
    const UniqueFd listener = BoundSocket(SOCK_STREAM, port);
    ASSERT_EQ(::listen(listener.Get(), 4), 0);
    YeltSyslogSetting setting;
    ASSERT_EQ(Fill(setting, port, 0, 0, 1).SendTestLogMsg(), 0);
    ASSERT_TRUE(Readable(listener.Get(), 5000));
    const UniqueFd connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(connection.Valid());
    std::string received;
    char buffer[4096];
    while (Readable(connection.Get(), 5000)) {
        const ssize_t got = ::recv(connection.Get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(received.find("<"), std::string::npos) << received;
}

TEST(TestMessageTest, NoListenerFailsOverTcp) {
    int port = 0;
    {
        // Bound and closed again: nothing listens on the port.
        const UniqueFd taken = BoundSocket(SOCK_STREAM, port);
    }
    YeltSyslogSetting setting;
    EXPECT_LT(Fill(setting, port, 0, 0, 0).SendTestLogMsg(), 0);
}

}  // namespace
}  // namespace yelt::setting
