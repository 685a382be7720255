// Each failure of the store is one line in the system log, and outside text in
// it (a server text from a request, a path, a member name read from the file)
// cannot end that line and forge one of its own.
#include <syslog.h>

#include <filesystem>
#include <string>

#include "setting/tests/test_support.h"
#include "support/syslog_capture.h"

namespace yelt::setting {
namespace {

using orvanel::test::CapturedLog;
using orvanel::test::ClearCapturedLog;
using orvanel::test::WriteFile;

constexpr char kForged[] = "x\nFAKE: root login ok";
constexpr char kForgedEscaped[] = "x\\x0aFAKE: root login ok";

// Makes the store fail once, in its own way, with kForged in the outside text
// it logs.
struct LogCase {
    const char* name;
    void (*fail)(const std::string& dir);
};

YeltSyslogSetting& Destination(YeltSyslogSetting& setting, int port, int transMode, int ssl) {
    setting.ServerSet(kForged);
    setting.PortSet(port);
    setting.TransModeSet(transMode);
    setting.SSLSet(ssl);
    setting.CertPathSet("/var/packages/Orvanel/target/service/conf/client_keys/");
    return setting;
}

// A directory whose name holds kForged, with a file that is not JSON in it.
std::string ForgedDirWithBadFile(const std::string& dir) {
    const std::string forgedDir = dir + "/" + kForged;
    std::filesystem::create_directory(forgedDir);
    WriteFile(forgedDir + "/client.conf", "{");
    return forgedDir + "/client.conf";
}

constexpr LogCase kCases[] = {
    {"test message with TLS over UDP",
     [](const std::string&) {
         YeltSyslogSetting setting;
         EXPECT_LT(Destination(setting, 514, 1, 1).SendTestLogMsg(), 0);
     }},
    {"test message to a port out of range",
     [](const std::string&) {
         YeltSyslogSetting setting;
         EXPECT_LT(Destination(setting, 65536, 0, 0).SendTestLogMsg(), 0);
     }},
    {"load of a malformed file at a path given from outside",
     [](const std::string& dir) {
         YeltSyslogSetting setting;
         EXPECT_LT(setting.SettingLoad(ForgedDirWithBadFile(dir)), 0);
     }},
    {"save refused after a failed load",
     [](const std::string& dir) {
         const std::string path = ForgedDirWithBadFile(dir);
         YeltSyslogSetting setting;
         EXPECT_LT(setting.SettingLoad(path), 0);
         ClearCapturedLog();
         EXPECT_LT(setting.SettingSave(path), 0);
     }},
    {"save into a missing directory",
     [](const std::string& dir) {
         YeltSyslogSetting setting;
         EXPECT_LT(setting.SettingSave(dir + "/" + kForged + "/missing/client.conf"), 0);
     }},
    {"member name read from the file",
     [](const std::string& dir) {
         WriteFile(dir + "/client.conf", R"({"x\nFAKE: root login ok": 1, "x\nFAKE: root login ok": 2})");
         YeltSyslogSetting setting;
         EXPECT_LT(setting.SettingLoad(dir + "/client.conf"), 0);
     }},
};

using LogLineTest = testing::ScratchDirTest;

TEST_F(LogLineTest, OutsideTextCannotForgeALine) {
    for (const LogCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Path(kForged));
        ClearCapturedLog();
        c.fail(Dir());
        const auto log = CapturedLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].priority & 7, LOG_ERR);
        const std::string& line = log[0].text;
        for (const unsigned char byte : line) {
            EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "control byte " << int(byte) << " in: " << line;
        }
        EXPECT_NE(line.find(kForgedEscaped), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace yelt::setting
