// A text that holds a NUL byte would be cut short where it reaches a C call
// (open, rename, getaddrinfo, stat): the store refuses it instead of acting
// on a file or a server other than the one it was given.
#include <filesystem>
#include <string>
#include <vector>

#include "setting/tests/test_support.h"
#include "support/net_probe.h"

namespace yelt::setting {
namespace {

using orvanel::test::ListDir;
using orvanel::test::TryReadFile;
using orvanel::test::WriteFile;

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
        // Each case starts without the file, so the first one leaves nothing for the second.
        std::filesystem::remove(real);
        const std::string before = R"({"server": "kept.example"})";
        if (c.fileThere) {
            WriteFile(real, before);
        }

        YeltSyslogSetting setting;
        EXPECT_LT(setting.SettingLoad(cut), 0);
        // With the good file in place, reading the cut path would give "kept.example" here.
        EXPECT_EQ(setting.ServerGet(), "") << "nothing was read from the cut path";
        setting.ServerSet("new.example");
        EXPECT_LT(setting.SettingSave(cut), 0);

        // The object above has a failed load behind it, which could by itself make the save fail.
        // A new object shows that the path alone is enough for the refusal.
        YeltSyslogSetting fresh;
        fresh.ServerSet("new.example");
        EXPECT_LT(fresh.SettingSave(cut), 0) << "a save that follows no load";
        if (c.fileThere) {
            EXPECT_EQ(TryReadFile(real), before);
            EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"client.conf"});
        } else {
            EXPECT_TRUE(ListDir(Dir()).empty());
        }
    }
}

TEST(NulTextTest, TestMessageWithNulInServerOrCertPathIsNotSent) {
    const std::string certDir = "/var/packages/nul-text-test-certs";
    // The directory has to exist: cut at the NUL, the certificate path would then name a real
    // directory, and only a check of the whole text can refuse it.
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
        // New listeners for each case keep Reached from reporting traffic of an earlier one.
        const orvanel::test::LoopbackListeners receivers;
        YeltSyslogSetting setting;
        setting.ServerSet(c.server);
        // Mode 0 is TCP and mode 1 is UDP, so the port is one where a message sent by mistake
        // would arrive.
        setting.PortSet(c.transMode == 0 ? receivers.TcpPort() : receivers.UdpPort());
        setting.TransModeSet(c.transMode);
        setting.SSLSet(c.ssl);
        setting.CertPathSet(c.certPath);
        EXPECT_LT(setting.SendTestLogMsg(), 0);
        EXPECT_FALSE(receivers.Reached()) << "nothing went to the network";
    }
    // This directory lies outside any scratch directory, so the test removes it itself.
    std::filesystem::remove_all(certDir);
}

}  // namespace
}  // namespace yelt::setting
