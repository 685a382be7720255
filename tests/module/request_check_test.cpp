// The checks of the set and test requests: every parameter fetched first, the
// first invalid one refused, then "protocol" and "format" against their lists.
#include <string>
#include <vector>

#include "module/contract_support.h"

namespace orvanel::test::contract {
namespace {

using Calls = std::vector<std::string>;

// The cases show what the last argument stands for: "enable", with 0, is refused when missing,
// while the others, with 1, may be left out. The list is expected in full even when "enable" is
// already invalid, since a refusal is set only after the last fetch.
const Calls kTestFetches = {
    "GetAndCheckBool(enable,0)",     "GetAndCheckString(server,1)", "GetAndCheckInt(port,1)",
    "GetAndCheckString(protocol,1)", "GetAndCheckBool(ssl,1)",      "GetAndCheckString(format,1)",
};

Calls SetFetches() {
    Calls calls = kTestFetches;
    calls.push_back("GetAndCheckString(level_filter,1)");
    return calls;
}

// The allowed values are logged twice in different forms: here as the JSON text handed to the
// parser, with a space after the comma, and in IsBelong as the parsed value written compactly. The
// spacing must stay different for the comparison to hold.
const std::string kParseProtocol = R"(ParseJson(["udp", "tcp"]))";
const std::string kParseFormat = R"(ParseJson(["bsd", "ietf"]))";

std::string ProtocolBelongs(const std::string& value) { return "IsBelong(" + value + R"(,["udp","tcp"]))"; }
std::string FormatBelongs(const std::string& value) { return "IsBelong(" + value + R"(,["bsd","ietf"]))"; }
// Refusal("port", "type") gives SetError(120,{"name":"port","reason":"type"}). The text must match
// the logged one character by character, including the order of the two keys.
std::string Refusal(const char* name, const char* reason) {
    return std::string("SetError(120,{\"name\":\"") + name + "\",\"reason\":\"" + reason + "\"})";
}

struct CheckCase {
    const char* name;
    const char* request;
    // The refusal's parameter and reason; null when the request passes.
    const char* refusedName;
    const char* reason;
    // Does two jobs: it extends the expected call log, and its last entry tells Expect whether a
    // refusal is due. A refusing case must therefore end with its Refusal.
    Calls afterFetches;
};

// Three reasons appear: "required" for a missing "enable", "type" for a wrong JSON type and
// "condition" for a value outside its list. Types are settled for all parameters before a list is
// parsed, so protocol "smtp" with ssl "yes" is refused for "ssl" and logs no ParseJson. A list is
// parsed only when its parameter is present, and a bad protocol ends the check before the format
// list. The port has no range: -1, 0 and 65536 pass.
const CheckCase kSharedCases[] = {
    {"empty request", "{}", "enable", "required", {Refusal("enable", "required")}},
    {"enable alone true", R"({"enable": true})", nullptr, nullptr, {}},
    {"enable alone false", R"({"enable": false})", nullptr, nullptr, {}},
    {"app_filter and server_type are not looked at",
     R"({"enable": true, "app_filter": 7, "server_type": ["x"]})",
     nullptr,
     nullptr,
     {}},
    {"enable missing behind valid settings",
     R"({"server": "h", "port": 514, "protocol": "udp", "ssl": false, "format": "bsd", "server_type": "ip"})",
     "enable",
     "required",
     {Refusal("enable", "required")}},
    {"enable not a boolean", R"({"enable": "true"})", "enable", "type", {Refusal("enable", "type")}},
    {"enable null", R"({"enable": null})", "enable", "type", {Refusal("enable", "type")}},
    {"server not a text", R"({"enable": true, "server": 1})", "server", "type", {Refusal("server", "type")}},
    {"port not an integer", R"({"enable": true, "port": "514"})", "port", "type", {Refusal("port", "type")}},
    {"port a fraction", R"({"enable": true, "port": 1.5})", "port", "type", {Refusal("port", "type")}},
    {"port negative passes", R"({"enable": true, "port": -1})", nullptr, nullptr, {}},
    {"port above range passes", R"({"enable": true, "port": 65536})", nullptr, nullptr, {}},
    {"port 0 passes", R"({"enable": true, "port": 0})", nullptr, nullptr, {}},
    {"protocol not a text", R"({"enable": true, "protocol": 0})", "protocol", "type", {Refusal("protocol", "type")}},
    {"ssl not a boolean", R"({"enable": true, "ssl": 1})", "ssl", "type", {Refusal("ssl", "type")}},
    {"format not a text", R"({"enable": true, "format": true})", "format", "type", {Refusal("format", "type")}},
    {"first invalid wins", R"({"enable": 1, "port": "x", "ssl": "y"})", "enable", "type", {Refusal("enable", "type")}},
    {"type before condition",
     R"({"enable": true, "protocol": "smtp", "ssl": "yes"})",
     "ssl",
     "type",
     {Refusal("ssl", "type")}},
    {"protocol outside its list",
     R"({"enable": true, "protocol": "smtp"})",
     "protocol",
     "condition",
     {kParseProtocol, ProtocolBelongs("smtp"), Refusal("protocol", "condition")}},
    {"protocol letter case",
     R"({"enable": true, "protocol": "TCP"})",
     "protocol",
     "condition",
     {kParseProtocol, ProtocolBelongs("TCP"), Refusal("protocol", "condition")}},
    {"protocol before format",
     R"({"enable": true, "protocol": "x", "format": "y"})",
     "protocol",
     "condition",
     {kParseProtocol, ProtocolBelongs("x"), Refusal("protocol", "condition")}},
    {"format outside its list",
     R"({"enable": true, "protocol": "tcp", "format": "json"})",
     "format",
     "condition",
     {kParseProtocol, ProtocolBelongs("tcp"), kParseFormat, FormatBelongs("json"), Refusal("format", "condition")}},
    {"format without protocol",
     R"({"enable": true, "format": "ietf"})",
     nullptr,
     nullptr,
     {kParseFormat, FormatBelongs("ietf")}},
    {"every setting valid",
     R"({"enable": true, "server": "h", "port": 514, "protocol": "udp", "ssl": true, "format": "bsd",
         "level_filter": "err"})",
     nullptr,
     nullptr,
     {kParseProtocol, ProtocolBelongs("udp"), kParseFormat, FormatBelongs("bsd")}},
};

// Cases where the two checks differ: only set fetches "level_filter".
struct LevelCase {
    const char* name;
    const char* request;
    Calls setAfterFetches;
    Calls testAfterFetches;
};

// In the first case set refuses the number 3, while test never fetches the parameter and passes.
// In the last one set stops at the type of "level_filter", but test goes on to the protocol list
// and refuses "x" there.
const LevelCase kLevelCases[] = {
    {"level_filter not a text", R"({"enable": true, "level_filter": 3})", {Refusal("level_filter", "type")}, {}},
    {"level_filter after protocol type",
     R"({"enable": true, "protocol": 1, "level_filter": 3})",
     {Refusal("protocol", "type")},
     {Refusal("protocol", "type")}},
    {"level_filter type before protocol condition",
     R"({"enable": true, "protocol": "x", "level_filter": []})",
     {Refusal("level_filter", "type")},
     {kParseProtocol, ProtocolBelongs("x"), Refusal("protocol", "condition")}},
};

class RequestCheckTest : public ContractTest {
protected:
    void Expect(const char* method, const char* request, const Calls& fetches, const Calls& afterFetches) {
        // SetUp resets the fake once per test, but a test calls this many times; without a reset
        // the calls of earlier cases would stay in the log.
        fake::Reset();
        Answer answer;
        const bool passed = RunCheck(kApiClient, method, Json(request), &answer);
        Calls expected = fetches;
        expected.insert(expected.end(), afterFetches.begin(), afterFetches.end());
        EXPECT_EQ(fake::calls(), expected);
        // The emptiness test comes first because back() on an empty vector is undefined. An empty
        // list means that the request passes with nothing logged after the fetches.
        const bool refused = !afterFetches.empty() && afterFetches.back().starts_with("SetError");
        EXPECT_EQ(passed, !refused);
        if (refused) {
            EXPECT_EQ(answer.state, YELT::APIResponse::State::kError);
            EXPECT_EQ(answer.code, 120);
            EXPECT_EQ(answer.data.size(), 2u);
        } else {
            // A passing check must leave the response untouched, so that the handler is the one to
            // set the answer.
            EXPECT_EQ(answer.state, YELT::APIResponse::State::kNone);
        }
        EXPECT_TRUE(LogTexts().empty());
    }
};

TEST_F(RequestCheckTest, SetAndTestCheckTheSharedRules) {
    for (const CheckCase& c : kSharedCases) {
        for (const char* method : {"set", "test"}) {
            SCOPED_TRACE(std::string(method) + ": " + c.name);
            // The method is made a std::string because comparing two char pointers would compare
            // addresses, not text.
            Expect(method, c.request, std::string(method) == "set" ? SetFetches() : kTestFetches, c.afterFetches);
            if (c.refusedName != nullptr) {
                Answer answer;
                // Expect keeps its Answer to itself, so the check runs a second time to compare
                // the refusal's data as a JSON value, free of key order and spacing.
                fake::Reset();
                RunCheck(kApiClient, method, Json(c.request), &answer);
                Json::Value data;
                data["name"] = c.refusedName;
                data["reason"] = c.reason;
                EXPECT_EQ(answer.data, data);
            }
        }
    }
}

TEST_F(RequestCheckTest, OnlySetChecksLevelFilter) {
    for (const LevelCase& c : kLevelCases) {
        SCOPED_TRACE(c.name);
        {
            // The inner braces end this trace before the next begins; otherwise a failure of the
            // test method would also be labelled "set".
            SCOPED_TRACE("set");
            Expect("set", c.request, SetFetches(), c.setAfterFetches);
        }
        {
            SCOPED_TRACE("test");
            Expect("test", c.request, kTestFetches, c.testAfterFetches);
        }
    }
}

// A refused request gets no further than its check in a server's hands: the
// check's answer is the whole answer.
TEST_F(RequestCheckTest, RefusalLeavesOnlyTheCheckError) {
    Answer answer;
    // The empty object lacks "enable", the one required parameter, so it is the shortest request
    // that is refused.
    ASSERT_FALSE(RunCheck(kApiClient, "set", Json("{}"), &answer));
    EXPECT_EQ(answer.code, 120);
    EXPECT_EQ(fake::callsMatching({"SettingLoad", "YeltSyslogSetting"}), Calls{});
}

}  // namespace
}  // namespace orvanel::test::contract
