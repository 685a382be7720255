// The get method: the client settings record from the stored configuration
// and the running state of the client service.
#include <string>
#include <vector>

#include "module/contract_support.h"

namespace orvanel::test::contract {
namespace {

class ClientGetTest : public ContractTest {};

// The eleven API keys, all false, with the given members changed.
Json::Value AppFilter(const std::vector<std::pair<std::string, bool>>& changes) {
    // Starts as an object and not as null, so the result has the type that the handler's member is
    // compared with.
    Json::Value filter(Json::objectValue);
    for (const char* key :
         {"norvel", "tessik", "qrp", "bramhold", "smeb", "ovk", "quelvex", "tarnlift", "hollet", "farhollet", "pqz"}) {
        filter[key] = false;
    }
    for (const auto& [key, value] : changes) {
        // Applied after the defaults. A key outside the eleven is added, not refused: {"", true}
        // gives an object of twelve members, which the unknown-facility cases rely on.
        filter[key] = value;
    }
    return filter;
}

// The whole conversation of a successful get. The configuration is loaded before the service is
// asked, each getter is called once, and the setting object goes only after the answer. The data
// is part of the SetSuccess entry, so the record is checked there too.
std::vector<std::string> ExpectedCalls(const Json::Value& data) {
    return {
        "YeltSyslogSetting()",
        std::string("SettingLoad(") + kClientConf + ")",
        "YLIBServicectlIsJobRunning(pkg-Orvanel-client,0)",
        "ServerGet()",
        "PortGet()",
        "TransModeGet()",
        "SSLGet()",
        "FormatGet()",
        "SeverityStrGet()",
        "FacilityFilterGet()",
        "SetSuccess(" + Compact(data) + ")",
        "~YeltSyslogSetting()",
    };
}

// One row: the running state and the three stored codes go in, the four members made from them
// come out.
struct MappingCase {
    const char* name;
    int running;
    int transMode;
    int ssl;
    int format;
    bool enable;
    const char* protocol;
    bool sslOn;
    const char* formatText;
};

// Most rows change one input and leave the others at a plain value. Only mode 0 is tcp and only
// format 1 is ietf; other numbers, negative ones too, fall back to udp and bsd. For ssl and the
// running state any non-zero number counts as true, so -3 gives true.
constexpr MappingCase kMappingCases[] = {
    {"tcp", 1, 0, 0, 0, true, "tcp", false, "bsd"},
    {"udp", 0, 1, 0, 0, false, "udp", false, "bsd"},
    {"other mode is udp", 0, 7, 0, 0, false, "udp", false, "bsd"},
    {"negative mode is udp", 0, -1, 0, 0, false, "udp", false, "bsd"},
    {"ssl 1", 0, 1, 1, 0, false, "udp", true, "bsd"},
    {"ssl any non-zero", 0, 1, -3, 0, false, "udp", true, "bsd"},
    {"ietf", 0, 1, 0, 1, false, "udp", false, "ietf"},
    {"format 2 is bsd", 0, 1, 0, 2, false, "udp", false, "bsd"},
    {"format -1 is bsd", 0, 1, 0, -1, false, "udp", false, "bsd"},
    {"running state any non-zero", 5, 1, 0, 0, true, "udp", false, "bsd"},
};

TEST_F(ClientGetTest, MapsTheStoredCodesToTheRecord) {
    for (const MappingCase& c : kMappingCases) {
        SCOPED_TRACE(c.name);
        // The rows share one test, so the calls of the row before must be dropped or the
        // comparison of the full list would fail.
        fake::Reset();
        fake::script().running = c.running;
        fake::stored().server = "logs.example.net";
        fake::stored().port = 6514;
        fake::stored().transMode = c.transMode;
        fake::stored().ssl = c.ssl;
        fake::stored().format = c.format;
        fake::stored().severity = "err";

        const Answer answer = RunHandler(kApiClient, "get", Json::Value(Json::objectValue));

        // The order of the assignments does not matter, as a Json object keeps its members sorted
        // by name. Server, port and severity have to come through unchanged.
        Json::Value expected;
        expected["enable"] = c.enable;
        expected["server"] = "logs.example.net";
        expected["port"] = 6514;
        expected["protocol"] = c.protocol;
        expected["ssl"] = c.sslOn;
        expected["format"] = c.formatText;
        expected["level_filter"] = "err";
        expected["app_filter"] = AppFilter({});
        EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
        EXPECT_EQ(answer.data, expected) << Compact(answer.data);
        EXPECT_EQ(fake::calls(), ExpectedCalls(expected));
        EXPECT_TRUE(LogTexts().empty());
    }
}

struct AppFilterCase {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::pair<std::string, bool>> expected;
};

// Stored names must match exactly, including case and blanks. A name that is not known sets the
// member with the empty key, so "Unknown" and "Tessik" give "" and "tessik". An empty stored name
// is skipped and adds no such member. Repeated names, or several unknown ones, still end in one
// member each.
const AppFilterCase kAppFilterCases[] = {
    {"empty list", {}, {}},
    {"two names", {"PQZ", "Norvel"}, {{"pqz", true}, {"norvel", true}}},
    {"every name",
     {"Norvel", "Tessik", "QrpStreamCarry", "BramHold", "WynStreamDepot", "MarStreamDepot", "Quelvex", "TarnLift",
      "Hollet", "FarworkHollet", "PQZ"},
     {{"norvel", true},
      {"tessik", true},
      {"qrp", true},
      {"bramhold", true},
      {"smeb", true},
      {"ovk", true},
      {"quelvex", true},
      {"tarnlift", true},
      {"hollet", true},
      {"farhollet", true},
      {"pqz", true}}},
    {"empty name skipped", {"", "Hollet"}, {{"hollet", true}}},
    {"unknown name gives the empty member", {"Unknown", "Tessik"}, {{"", true}, {"tessik", true}}},
    {"other letter case is unknown", {"norvel"}, {{"", true}}},
    {"api key as facility is unknown", {"bramhold"}, {{"", true}}},
    {"trailing blank is unknown", {"BramHold "}, {{"", true}}},
    {"duplicates", {"Quelvex", "Quelvex", "x", "y"}, {{"quelvex", true}, {"", true}}},
};

TEST_F(ClientGetTest, TurnsTheStoredFacilitiesIntoApiKeys) {
    for (const AppFilterCase& c : kAppFilterCases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        fake::stored().facilities = c.stored;

        const Answer answer = RunHandler(kApiClient, "get", Json::Value(Json::objectValue));

        ASSERT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
        EXPECT_EQ(answer.data["app_filter"], AppFilter(c.expected)) << Compact(answer.data["app_filter"]);
    }
}

// The two states are set against each other: enabled in the configuration, but not running. The
// answer has to follow the service, so enable is false.
TEST_F(ClientGetTest, ReportsTheRunningStateNotTheStoredEnableState) {
    fake::stored().service = 1;
    fake::script().running = 0;
    const Answer answer = RunHandler(kApiClient, "get", Json::Value(Json::objectValue));
    ASSERT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
    EXPECT_EQ(answer.data["enable"], Json::Value(false));
}

TEST_F(ClientGetTest, RequestParametersChangeNothing) {
    fake::stored().server = "10.0.0.1";
    const Answer plain = RunHandler(kApiClient, "get", Json::Value(Json::objectValue));
    // Copied before the reset, which starts a new record for the second request.
    const std::vector<std::string> plainCalls = fake::calls();
    fake::Reset();
    // Stored again so that both requests start from the same settings. The second one also has a
    // parameter with an empty name, which the get method does not read.
    fake::stored().server = "10.0.0.1";
    const Answer withParams = RunHandler(kApiClient, "get", Json(R"({"server": "x", "enable": true, "": 1})"));
    EXPECT_EQ(withParams.data, plain.data);
    EXPECT_EQ(fake::calls(), plainCalls);
}

TEST_F(ClientGetTest, LoadFailureAnswers5001WithoutQueryingTheService) {
    // Two different failure results give the same answer, so the result of the load is not passed
    // on as the error code.
    for (const int result : {-1, -5001}) {
        SCOPED_TRACE(result);
        fake::Reset();
        fake::script().settingLoadResult = result;

        const Answer answer = RunHandler(kApiClient, "get", Json::Value(Json::objectValue));

        EXPECT_EQ(answer.state, YELT::APIResponse::State::kError);
        EXPECT_EQ(answer.code, 5001);
        EXPECT_TRUE(answer.data.isNull());
        // After a failed load neither the service nor a getter is called, but the setting object
        // is still destroyed after the answer.
        const std::vector<std::string> expected = {
            "YeltSyslogSetting()",
            std::string("SettingLoad(") + kClientConf + ")",
            "SetError(5001,null)",
            "~YeltSyslogSetting()",
        };
        EXPECT_EQ(fake::calls(), expected);
        EXPECT_EQ(LogTexts(), std::vector<std::string>{"Fail to load syslog client configuration"});
    }
}

// Reading must not write the configuration back, even unchanged.
TEST_F(ClientGetTest, NothingIsSaved) {
    RunHandler(kApiClient, "get", Json::Value(Json::objectValue));
    EXPECT_EQ(fake::saveCount(), 0);
}

}  // namespace
}  // namespace orvanel::test::contract
