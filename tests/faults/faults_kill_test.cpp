// Kill -9 at varied moments during every save that a user's call makes: the
// setting store's save, the key file, the byte-order mark strip, and the
// set and upload methods through the installed webapi-call. After each kill
// every file parses and holds its old or its new content, and the temporary
// files of killed saves do not pile up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/installed_package_test.h"
#include "faults/fault_files.h"
#include "support/files.h"
#include "support/kill_at.h"
#include "support/net_probe.h"
#include "support/test_certs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;
using namespace std::chrono_literals;

const fs::path kWork = "/var/packages/faults-kill";
const fs::path kClientKeys = kConfDir / "client_keys";

// Kills in each loop; over 1 000 in all with the client service's.
constexpr int kLibraryKills = 260;
constexpr int kMethodKills = 100;
// How long a saver runs at most, once under way, before its kill.
constexpr auto kLibraryWindow = 4000us;

class KillTest : public InstalledPackageTest {
protected:
    KillTest() : InstalledPackageTest(kWork) {}
};

std::vector<std::string> SaverArgv(const char* mode, const fs::path& path) {
    return {FAULTS_SAVER, mode, path.string()};
}

TEST_F(KillTest, AKilledSettingStoreSaveLeavesTheOldOrTheNewSettings) {
    const fs::path conf = kWork / "client.conf";
    ASSERT_TRUE(SaveSaverSettings(conf, 0));
    KillMoments moments("setting store save");
    KillRounds rounds(kLibraryKills, kLibraryKills / 2);
    while (rounds.More()) {
        SCOPED_TRACE("round " + std::to_string(rounds.Round()) + ", seed " + std::to_string(moments.Seed()));
        rounds.Count(KillReadyProgramAfter(SaverArgv("settings", conf), moments.Next(kLibraryWindow)));
        const std::optional<StoredSettings> loaded = LoadStored(conf);
        ASSERT_TRUE(loaded == SaverSettings(0) || loaded == SaverSettings(1)) << Describe(loaded);
        ASSERT_LE(ReplacementTemps(kWork, "client.conf"), 1) << "temporary files pile up";
    }
    EXPECT_GT(rounds.Midway(), rounds.Wanted());
}

TEST_F(KillTest, AKilledKeyFileWriteLeavesTheOldOrTheNewLine) {
    const fs::path file = kWork / "enable_services";
    WriteFile(file, SaverKeyFile(0));
    KillMoments moments("key file");
    KillRounds rounds(kLibraryKills, kLibraryKills / 2);
    while (rounds.More()) {
        SCOPED_TRACE("round " + std::to_string(rounds.Round()) + ", seed " + std::to_string(moments.Seed()));
        rounds.Count(KillReadyProgramAfter(SaverArgv("keys", file), moments.Next(kLibraryWindow)));
        const std::string now = ReadFile(file);
        ASSERT_TRUE(now == SaverKeyFile(0) || now == SaverKeyFile(1)) << now.size() << " bytes";
        ASSERT_LE(ReplacementTemps(kWork, "enable_services"), 1) << "temporary files pile up";
    }
    EXPECT_GT(rounds.Midway(), rounds.Wanted());
}

TEST_F(KillTest, AKilledBomStripLeavesTheFileWithOrWithoutItsMark) {
    const fs::path file = kWork / "upload.crt";
    const std::string body = SaverCertificate();
    WriteFile(file, kBom + body);
    KillMoments moments("BOM strip");
    KillRounds rounds(kLibraryKills, kLibraryKills / 2);
    while (rounds.More()) {
        SCOPED_TRACE("round " + std::to_string(rounds.Round()) + ", seed " + std::to_string(moments.Seed()));
        rounds.Count(KillReadyProgramAfter(SaverArgv("bom", file), moments.Next(kLibraryWindow)));
        const std::string now = ReadFile(file);
        ASSERT_TRUE(now == kBom + body || now == body) << now.size() << " bytes";
        ASSERT_LE(ReplacementTemps(kWork, "upload.crt"), 1) << "temporary files pile up";
    }
    EXPECT_GT(rounds.Midway(), rounds.Wanted());
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

std::vector<std::string> MethodArgv(const std::string& api, const std::string& method, const Json::Value& params) {
    return {kWebapiCall.string(), "--module", kModule.string(), api, "1", method, JsonText(params)};
}

TEST_F(KillTest, AKilledSetLeavesTheOldOrTheNewConfiguration) {
    // Enabling starts the client towards a port nobody listens on; it keeps
    // trying until the next set stops it.
    const int port = FreePort();
    Json::Value enable = ParseJson(R"({"enable":true,"server":"127.0.0.1","protocol":"tcp","ssl":false,
        "format":"ietf","level_filter":"","app_filter":{}})");
    enable["port"] = port;
    const Json::Value disable = ParseJson(R"({"enable":false})");
    const StoredSettings enabled{1, "127.0.0.1", port};
    const StoredSettings disabled{0, "127.0.0.1", port};
    const std::string yes = "pkg-Orvanel-client=\"yes\"\n";
    const std::string no = "pkg-Orvanel-client=\"no\"\n";

    // The saves come first, within what a set that touches no running
    // service takes; the stop and the start of the client then take most of
    // the call. Five kills in six fall on the first part.
    ASSERT_EQ(CallMethod(kClientApi, "set", disable).answer["success"], true);
    const auto saves = MedianRunTime(MethodArgv(kClientApi, "set", disable), 3);
    ASSERT_EQ(CallMethod(kClientApi, "set", enable).answer["success"], true);
    const auto whole = std::max(MedianRunTime(MethodArgv(kClientApi, "set", enable), 3),
                                MedianRunTime(MethodArgv(kClientApi, "set", disable), 3));
    std::cout << "set takes about " << saves.count() << " us without the service, " << whole.count() << " us with it"
              << std::endl;
    KillMoments moments("set through webapi-call");
    KillRounds rounds(kMethodKills, kMethodKills / 3);
    while (rounds.More()) {
        const int round = rounds.Round();
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(moments.Seed()));
        const bool enabling = round % 2 == 0;
        const std::optional<StoredSettings> before = LoadStored(kClientConf);
        const std::optional<std::string> keysBefore = TryReadFile(kEnableServices);
        rounds.Count(KillProgramAfter(MethodArgv(kClientApi, "set", enabling ? enable : disable),
                                      moments.Next(round % 6 == 5 ? whole * 6 / 5 : saves * 2)));
        const std::optional<StoredSettings> loaded = LoadStored(kClientConf);
        ASSERT_TRUE(loaded == before || loaded == (enabling ? enabled : disabled)) << Describe(loaded);
        const std::optional<std::string> keys = TryReadFile(kEnableServices);
        ASSERT_TRUE(keys == keysBefore || keys == (enabling ? yes : no)) << keys.value_or("(missing)");
        ASSERT_LE(ReplacementTemps(kConfDir, "client.conf"), 1) << "temporary files pile up";
        ASSERT_LE(ReplacementTemps(kConfDir, "enable_services"), 1) << "temporary files pile up";
    }
    EXPECT_GT(rounds.Midway(), rounds.Wanted());

    // A whole call after the kills stops whatever a killed one started, and
    // leaves no temporary file behind.
    const MethodResult last = CallMethod(kClientApi, "set", disable);
    ASSERT_EQ(last.answer["success"], true) << Describe({"set"}, last.run);
    EXPECT_EQ(LoadStored(kClientConf), disabled);
    EXPECT_EQ(TryReadFile(kEnableServices), no);
    EXPECT_EQ(ReplacementTemps(kConfDir, "client.conf"), 0);
    EXPECT_EQ(ReplacementTemps(kConfDir, "enable_services"), 0);
    EXPECT_EQ(CallMethod(kClientApi, "get", ParseJson("{}")).answer["data"]["enable"], false);
}

TEST_F(KillTest, AKilledUploadLeavesTheOldOrTheNewCertificate) {
    MakeCa(kWork, "one");
    MakeCa(kWork, "two");
    const std::string certs[] = {ReadFile(kWork / "one.crt"), ReadFile(kWork / "two.crt")};
    const fs::path upload = kWork / "upload.crt";
    Json::Value params;
    params["upload_crt_tmp"] = upload.string();
    const auto install = [&](int which) { WriteFile(upload, kBom + certs[which]); };

    install(0);
    ASSERT_EQ(CallMethod(kCaApi, "upload", params).answer["success"], true);
    install(1);
    const auto bound = MedianRunTime(MethodArgv(kCaApi, "upload", params), 3);
    std::cout << "upload takes about " << bound.count() << " us" << std::endl;
    KillMoments moments("upload through webapi-call");
    KillRounds rounds(kMethodKills, kMethodKills / 2);
    while (rounds.More()) {
        const int round = rounds.Round();
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(moments.Seed()));
        const int which = round % 2;
        const std::optional<std::string> before = TryReadFile(kClientKeys / "ca.crt");
        install(which);
        rounds.Count(KillProgramAfter(MethodArgv(kCaApi, "upload", params), moments.Next(bound * 6 / 5)));
        const std::optional<std::string> now = TryReadFile(kClientKeys / "ca.crt");
        ASSERT_TRUE(now.has_value());
        ASSERT_TRUE(now == before || now == certs[which]) << *now;
        const std::string source = ReadFile(upload);
        ASSERT_TRUE(source == kBom + certs[which] || source == certs[which]) << source;
        ASSERT_LE(ReplacementTemps(kWork, "upload.crt"), 1) << "temporary files pile up";
        // The link of a certificate may be missing after a kill between its
        // removal and its making, but one that is there names ca.crt.
        for (const std::string& name : ListDir(kClientKeys)) {
            if (name.size() > 2 && name.substr(name.size() - 2) == ".0") {
                ASSERT_TRUE(fs::is_symlink(kClientKeys / name)) << name;
                ASSERT_EQ(fs::read_symlink(kClientKeys / name), kClientKeys / "ca.crt") << name;
            } else {
                ASSERT_TRUE(name == "ca.crt" || name == ".ca.crt.tmp") << name;
            }
        }
    }
    EXPECT_GT(rounds.Midway(), rounds.Wanted());

    install(0);
    const MethodResult last = CallMethod(kCaApi, "upload", params);
    ASSERT_EQ(last.answer["success"], true) << Describe({"upload"}, last.run);
    EXPECT_EQ(ReadFile(kClientKeys / "ca.crt"), certs[0]);
    EXPECT_EQ(fs::read_symlink(kClientKeys / (SubjectHash(kWork / "one.crt") + ".0")), kClientKeys / "ca.crt");
    EXPECT_FALSE(Exists(kClientKeys / ".ca.crt.tmp"));
    EXPECT_EQ(ReplacementTemps(kWork, "upload.crt"), 0);
}

}  // namespace
