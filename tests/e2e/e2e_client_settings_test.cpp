// Reading and writing the client settings through the installed package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "e2e/installed_package.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;

// Appears once the first service event is recorded, so readers must allow for its absence.
const fs::path kEvents = kPackageRoot / "var/log/events.log";

// Kept in no particular order: a test that compares these with the member names of a JSON object
// has to sort a copy first.
constexpr const char* kAppKeys[] = {"norvel",  "tessik",   "qrp",    "bramhold",  "smeb", "ovk",
                                    "quelvex", "tarnlift", "hollet", "farhollet", "pqz"};

// Shares its name with JsonCpp's namespace. `Json::Value` still compiles because a name before
// `::` is looked up among namespaces and types, not functions.
Json::Value Json(const std::string& text) { return ParseJson(text); }

// The marker keeps a missing file apart from an empty one, so comparing two results also shows
// that a file was created or removed in between.
std::string FileOrNothing(const fs::path& path) { return fs::exists(path) ? ReadFile(path) : "<none>"; }

// The service events of the client recorded so far, "started" or "stopped"
// each, in order.
std::vector<std::string> ClientEvents() {
    std::vector<std::string> events;
    if (!fs::exists(kEvents)) {
        return events;
    }
    const std::string text = ReadFile(kEvents);
    const std::string label = " Service [Log sending] ";
    // Takes one line per pass. A last line without a newline ends at the text's size, which puts
    // the next start past it and ends the loop: for "a\nb" the starts are 0 and 2, then 4 against
    // a size of 3.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        size_t at = line.find(label);
        if (at != std::string::npos) {
            // Keeps the whole rest of the line after the label, so a test that expects "stopped"
            // also fails on trailing text.
            events.push_back(line.substr(at + label.size()));
        }
    }
    return events;
}

class ClientSettingsTest : public testing::Test {
protected:
    // Each test gets its own installation. A failed assertion here makes GoogleTest skip the test
    // body, but TearDown still runs.
    void SetUp() override {
        std::string failure = InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR);
        ASSERT_EQ(failure, "");
    }

    void TearDown() override { StopClient(); }

    // The client service must not outlive the test.
    void StopClient() {
        // A test may have removed the job definition; the set is then skipped. Its result is not
        // checked, as this is cleanup.
        if (fs::exists(kJobsDir / (std::string(kClientJob) + ".job"))) {
            Call("set", Json(R"({"enable":false})"));
        }
    }

    // The client service: a program that runs until it is stopped.
    void DefineClientJob() {
        // Replaces the package's own definition under the same job name, so these tests see starts
        // and stops without forwarding anything. The sleep ends after 600 seconds, which bounds a
        // process that was left behind.
        WriteFile(kJobsDir / (std::string(kClientJob) + ".job"),
                  "# test stand-in for the syslog client\ncommand=/bin/sleep\narg=600\n");
    }

    MethodResult Call(const std::string& method, const Json::Value& params) {
        return CallMethod(kClientApi, method, params);
    }

    // The answer's data, after the call succeeded.
    Json::Value Get() {
        // The checks below don't end the test: after a failed call the caller goes on with
        // whatever data the answer holds, null if it has none.
        MethodResult r = Call("get", Json("{}"));
        EXPECT_EQ(r.run.status, 0) << Describe({"get"}, r.run);
        EXPECT_TRUE(r.answer["success"].asBool());
        return r.answer["data"];
    }

    void ExpectSuccess(const MethodResult& r) {
        EXPECT_EQ(r.run.status, 0) << Describe({"set"}, r.run);
        // Compares the whole answer, so an extra member or non-null data fails too.
        EXPECT_EQ(r.answer, Json(R"({"success":true,"data":null})"));
    }

    void ExpectError(const MethodResult& r, int code) {
        // Status 1 goes with an error that the method itself answers; the lock test sees 4 for a
        // call that could not get the lock.
        EXPECT_EQ(r.run.status, 1) << Describe({"set"}, r.run);
        EXPECT_FALSE(r.answer["success"].asBool());
        EXPECT_EQ(r.answer["error"]["code"].asInt(), code) << r.run.out;
    }
};

TEST_F(ClientSettingsTest, GetOnAFreshPackageReportsTheStoredDefaults) {
    Json::Value data = Get();
    ASSERT_TRUE(data.isObject());
    // JsonCpp returns member names sorted, hence the alphabetical list; equality also catches an
    // added setting.
    EXPECT_EQ(data.getMemberNames(), (std::vector<std::string>{"app_filter", "enable", "format", "level_filter", "port",
                                                               "protocol", "server", "ssl"}));
    // No client service runs on a fresh package.
    EXPECT_EQ(data["enable"], false);
    EXPECT_TRUE(data["server"].isString());
    EXPECT_TRUE(data["port"].isInt());
    EXPECT_TRUE(data["protocol"] == "udp" || data["protocol"] == "tcp") << data["protocol"];
    EXPECT_TRUE(data["format"] == "bsd" || data["format"] == "ietf") << data["format"];
    EXPECT_TRUE(data["ssl"].isBool());
    EXPECT_TRUE(data["level_filter"].isString());
    std::vector<std::string> keys(std::begin(kAppKeys), std::end(kAppKeys));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(data["app_filter"].getMemberNames(), keys);
    for (const char* key : kAppKeys) {
        EXPECT_TRUE(data["app_filter"][key].isBool()) << key;
    }
    // A get changes nothing.
    EXPECT_FALSE(fs::exists(kEnableServices));
    EXPECT_EQ(Get(), data);
}

TEST_F(ClientSettingsTest, GetRunsWhileAnotherCallHoldsThePackagesLockAndSetWaits) {
    // Held as a slow call in another process holds it.
    const fs::path lockFile = kPackageRoot / "var/run/webapi.lock";
    fs::create_directories(lockFile.parent_path());
    // The lock lasts as long as this descriptor is open, so the holder has to live until both
    // calls below are done.
    const yelt::common::UniqueFd holder(::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(holder.Valid());
    // Without LOCK_NB a lock held elsewhere would hang the test here instead of failing it.
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX | LOCK_NB), 0);
    // The installed list beside the module names get, and nothing else.
    for (const auto& [method, status] : {std::pair{"get", 0}, std::pair{"set", 4}}) {
        SCOPED_TRACE(method);
        // A wait of 0 makes a call that needs the lock give up at once. The empty parameters would
        // get a set refused with status 1 for its missing enable, so 4 shows that it stopped at
        // the lock.
        const std::vector<std::string> argv{kWebapiCall.string(), "--module", kModule.string(), "--lock-wait", "0",
                                            kClientApi,           "1",        method,           "{}"};
        const ProgramResult r = RunProgram(argv, std::chrono::seconds(30));
        EXPECT_EQ(r.status, status) << r.err;
    }
}

TEST_F(ClientSettingsTest, SetStoresTheSettingsThatGetReports) {
    DefineClientJob();
    // The request names three known keys and an unknown one, "nokey", which is accepted without an
    // error. The eight known keys left out must read false afterwards.
    ExpectSuccess(Call("set", Json(R"({"enable":true,"server":"192.0.2.10","port":1514,"protocol":"tcp",
        "ssl":false,"format":"ietf","level_filter":"warning",
        "app_filter":{"pqz":true,"bramhold":true,"norvel":false,"nokey":true}})")));

    Json::Value data = Get();
    EXPECT_EQ(data["enable"], true);
    EXPECT_EQ(data["server"], "192.0.2.10");
    EXPECT_EQ(data["port"], 1514);
    EXPECT_EQ(data["protocol"], "tcp");
    EXPECT_EQ(data["ssl"], false);
    EXPECT_EQ(data["format"], "ietf");
    EXPECT_EQ(data["level_filter"], "warning");
    for (const char* key : kAppKeys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(data["app_filter"][key], std::string(key) == "pqz" || std::string(key) == "bramhold");
    }
    // Eleven is the number of known keys, so "nokey" was not stored.
    EXPECT_EQ(data["app_filter"].size(), 11U);

    // Disabling keeps every other stored setting, whatever the request says.
    ExpectSuccess(Call("set", Json(R"({"enable":false,"server":"198.51.100.7","port":514,"protocol":"udp",
        "format":"bsd","level_filter":"err","app_filter":{"norvel":true}})")));
    Json::Value after = Get();
    EXPECT_EQ(after["enable"], false);
    // Changing just this member in the earlier answer lets one comparison cover the other
    // settings, each of which the request tried to change or left out.
    data["enable"] = false;
    EXPECT_EQ(after, data);
}

struct StateCase {
    bool stored_enabled;
    bool enable;
    const char* enable_services_line;
    // The service event the second set adds; empty for none.
    const char* event;
};

// Disabling records "stopped" even when the service was already disabled, while enabling an
// enabled one records nothing.
constexpr StateCase kStates[] = {
    {false, false, "pkg-Orvanel-client=\"no\"\n", "stopped"},
    {true, false, "pkg-Orvanel-client=\"no\"\n", "stopped"},
    {false, true, "pkg-Orvanel-client=\"yes\"\n", "started"},
    {true, true, "pkg-Orvanel-client=\"yes\"\n", ""},
};

TEST_F(ClientSettingsTest, SetRunsTheServiceByTheNewEnableState) {
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(std::string("stored ") + (c.stored_enabled ? "enabled" : "disabled") + ", enable " +
                     (c.enable ? "true" : "false"));
        // Has to come before the reinstall, so that the service of the previous round is stopped
        // through the package that started it.
        StopClient();
        ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), "");
        DefineClientJob();
        Json::Value before;
        // Brings the package into the stored state through a real set with nothing but enable, so
        // the server keeps its default until the second set.
        before["enable"] = c.stored_enabled;
        ExpectSuccess(Call("set", before));
        const Json::Value stored = Get();
        ASSERT_EQ(stored["enable"], c.stored_enabled);

        // Read after the first set, whose own event is thus part of the expectation. From disabled
        // to enabled, the list grows from "stopped" to "stopped", "started".
        std::vector<std::string> events = ClientEvents();

        Json::Value request;
        request["enable"] = c.enable;
        request["server"] = "192.0.2.20";
        ExpectSuccess(Call("set", request));

        if (*c.event != '\0') {
            events.push_back(c.event);
        }
        EXPECT_EQ(ClientEvents(), events);

        Json::Value data = Get();
        EXPECT_EQ(data["enable"], c.enable);
        EXPECT_EQ(ReadFile(kEnableServices).find(c.enable_services_line) != std::string::npos, true)
            << ReadFile(kEnableServices);
        // The server in the request is stored when enabling and ignored when disabling.
        EXPECT_EQ(data["server"], c.enable ? Json::Value("192.0.2.20") : stored["server"]);
    }
}

struct RefusalCase {
    const char* name;
    const char* request;
    int code;
};

// The codes also fix the order of the checks: port 65536 together with ssl and no CA gives 5009,
// not 5006. Two rows have enable false, since a disabling request is checked as well although its
// settings would not be stored.
constexpr RefusalCase kRefusals[] = {
    {"port above range", R"({"enable":true,"port":65536})", 5009},
    {"port below range", R"({"enable":false,"port":-1})", 5009},
    {"port tested before the CA", R"({"enable":true,"port":65536,"ssl":true})", 5009},
    {"TLS without a CA, enabling", R"({"enable":true,"port":6514,"ssl":true})", 5006},
    {"TLS without a CA, disabling", R"({"enable":false,"ssl":true})", 5006},
    {"no enable", R"({"port":514})", 120},
    {"protocol outside its list", R"({"enable":true,"protocol":"sctp"})", 120},
};

// The cases share one installation, and none may leave a trace. Besides the reported settings, the
// raw configuration file is compared, which shows changes that get would not report.
TEST_F(ClientSettingsTest, RefusedSetChangesNothing) {
    DefineClientJob();
    const Json::Value before = Get();
    const std::string conf = FileOrNothing(kClientConf);
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        ExpectError(Call("set", Json(c.request)), c.code);
        EXPECT_EQ(Get(), before);
        EXPECT_EQ(FileOrNothing(kClientConf), conf);
        EXPECT_FALSE(fs::exists(kEnableServices));
    }
}

TEST_F(ClientSettingsTest, TlsWithAnInstalledCaThatIsNoCertificateIsRefused) {
    DefineClientJob();
    fs::create_directories(kClientCa.parent_path());
    // The file exists but does not parse, which gives 5007 where a missing CA gives 5006.
    WriteFile(kClientCa, "not a certificate\n");
    ExpectError(Call("set", Json(R"({"enable":true,"ssl":true})")), 5007);
    EXPECT_EQ(Get()["enable"], false);
    EXPECT_FALSE(fs::exists(kEnableServices));
}

TEST_F(ClientSettingsTest, EnablingWithoutAJobDefinitionFailsToStart) {
    // The package's own definition of the client service is taken away.
    fs::remove(kJobsDir / (std::string(kClientJob) + ".job"));
    // The request passes the checks and fails at the start, so unlike a refused one it leaves its
    // server stored while enable reads false.
    ExpectError(Call("set", Json(R"({"enable":true,"server":"192.0.2.30"})")), 5002);
    Json::Value data = Get();
    EXPECT_EQ(data["enable"], false);
    // Stored before the start failed, and not undone.
    EXPECT_EQ(data["server"], "192.0.2.30");
    EXPECT_FALSE(fs::exists(kEnableServices));
}

}  // namespace
