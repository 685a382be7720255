// A text that holds a NUL byte would be cut short where it reaches a C call
// (open, rename, getaddrinfo, stat): the store refuses it instead of acting
// on a file or a server other than the one it was given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/common/unique_fd.h"
#include "test_support.h"

namespace yelt::setting {
namespace {

using fs::UniqueFd;
using testing::ListDir;
using testing::ReadBytes;
using testing::WriteBytes;

std::string WithNul(const std::string& before, const std::string& after) {
    return before + std::string(1, '\0') + after;
}

using NulPathTest = testing::ScratchDirTest;

TEST_F(NulPathTest, PathWithNulIsNeitherLoadedNorSaved) {
    const std::string real = Path("client.conf");
    const std::string cut = WithNul(real, "anything");
    const struct {
        const char* name;
        bool fileThere;
    } kCases[] = {{"no file at the cut path", false}, {"a good file at the cut path", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(real);
        const std::string before = R"({"server": "kept.example"})";
        if (c.fileThere) {
            WriteBytes(real, before);
        }

        YeltSyslogSetting setting;
        EXPECT_LT(setting.SettingLoad(cut), 0);
        EXPECT_EQ(setting.ServerGet(), "") << "nothing was read from the cut path";
        setting.ServerSet("new.example");
        EXPECT_LT(setting.SettingSave(cut), 0);

        YeltSyslogSetting fresh;
        fresh.ServerSet("new.example");
        EXPECT_LT(fresh.SettingSave(cut), 0) << "a save that follows no load";
        if (c.fileThere) {
            EXPECT_EQ(ReadBytes(real), before);
            EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"client.conf"});
        } else {
            EXPECT_TRUE(ListDir(Dir()).empty());
        }
    }
}

// Sockets on 127.0.0.1 that tell whether anything reached them.
struct Receivers {
    UniqueFd udp;
    UniqueFd tcp;
    int udpPort = 0;
    int tcpPort = 0;

    Receivers() {
        udp = Bound(SOCK_DGRAM, udpPort);
        tcp = Bound(SOCK_STREAM, tcpPort);
        EXPECT_EQ(::listen(tcp.Get(), 4), 0);
    }

    static UniqueFd Bound(int type, int& port) {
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

    // A datagram or a connection came in.
    bool Reached() const {
        pollfd p[2] = {{udp.Get(), POLLIN, 0}, {tcp.Get(), POLLIN, 0}};
        return ::poll(p, 2, 200) > 0;
    }
};

TEST(NulTextTest, TestMessageWithNulInServerOrCertPathIsNotSent) {
    const std::string certDir = "/var/packages/nul-text-test-certs";
    std::filesystem::create_directories(certDir);
    const struct {
        const char* name;
        std::string server;
        int transMode;
        int ssl;
        std::string certPath;
    } kCases[] = {
        {"server cut to an address, UDP", WithNul("127.0.0.1", "anything"), 1, 0, certDir},
        {"server cut to an address, TCP", WithNul("127.0.0.1", "anything"), 0, 0, certDir},
        {"certificate directory cut to one that exists, TLS", "127.0.0.1", 0, 1, WithNul(certDir, "/elsewhere")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Receivers receivers;
        YeltSyslogSetting setting;
        setting.ServerSet(c.server);
        setting.PortSet(c.transMode == 0 ? receivers.tcpPort : receivers.udpPort);
        setting.TransModeSet(c.transMode);
        setting.SSLSet(c.ssl);
        setting.CertPathSet(c.certPath);
        EXPECT_LT(setting.SendTestLogMsg(), 0);
        EXPECT_FALSE(receivers.Reached()) << "nothing went to the network";
    }
    std::filesystem::remove_all(certDir);
}


}  // namespace
}  // namespace yelt::setting
