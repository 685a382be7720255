// The set method: the port and CA tests, the merge into the stored
// configuration, the service restart, the service enable file and the events.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/contract_support.h"
#include "support/case_name.h"

namespace orvanel::test::contract {
namespace {

using orvanel::test::CaseName;
using Calls = std::vector<std::string>;

// The constants here are calls as the recorder writes them, shared by the tests so that whole
// lists can be compared.
const std::string kLoad = std::string("SettingLoad(") + kClientConf + ")";
const std::string kSave = std::string("SettingSave(") + kClientConf + ")";
const std::string kStop = "YLIBServicectlJobStop(pkg-Orvanel-client)";
const std::string kStart = "YLIBServicectlJobStart(pkg-Orvanel-client)";
const std::string kAlloc = "YLIBCSzHashAlloc(1024)";
const std::string kSetYes = "YLIBCSzHashSetValue(hash#1,pkg-Orvanel-client,yes)";
const std::string kSetNo = "YLIBCSzHashSetValue(hash#1,pkg-Orvanel-client,no)";
// A raw string, because the recorded format holds a backslash and an n, not a line break. The
// first of the two closing brackets belongs to the call, the second ends the literal.
const std::string kSetKeys = std::string("YLIBCFileSetKeys(") + kEnableServices + R"(,hash#1,0,%s="%s"\n))";
const std::string kStartEvent = "LogAddServStart(Log sending)";
const std::string kStopEvent = "LogAddServStop(Log sending)";
const std::string kCAExists = std::string("YLIBCFileExist(") + kClientCA + ")";

// Joins lists in the given order, so a test can combine the shared parts with the calls of its own
// case.
Calls Cat(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The handler's objects are made and the eight parameters read, in this order.
const Calls kHead = {
    "YeltSyslogSetting()", "Logger()",      "GetParam(enable)", "GetParam(server)",       "GetParam(port)",
    "GetParam(protocol)",  "GetParam(ssl)", "GetParam(format)", "GetParam(level_filter)", "GetParam(app_filter)",
};

// The hash is freed once, then the answer, then the objects go.
Calls Tail(const std::string& hash, const std::string& answer) {
    // The free is expected even if no hash was made; the argument is then "null". The two objects
    // go in the reverse order of their making in kHead.
    return {"YLIBCSzHashFree(" + hash + ")", answer, "~Logger()", "~YeltSyslogSetting()"};
}

// A request that changes every setting; "Hollet" names no API key.
constexpr char kFullRequest[] = R"({
    "server": "10.1.2.3", "port": 1514, "protocol": "tcp", "ssl": false, "format": "ietf",
    "level_filter": "warning",
    "app_filter": {"bramhold": true, "norvel": true, "qrp": false, "Hollet": true}})";

// What kFullRequest becomes: tcp is mode 0, ietf is format 1 and ssl false is 0. In the filter qrp
// is false and "Hollet" is no key, so both drop out. Norvel comes before BramHold because the
// result follows the handler's table, not the request.
const Calls kFullSetters = {
    "ServerSet(10.1.2.3)",
    "PortSet(1514)",
    "TransModeSet(0)",
    "FormatSet(1)",
    "SSLSet(0)",
    "SeverityStrSet(warning)",
    "FacilityFilterSet([Norvel,BramHold])",
};

// Apart from ssl, which is 0 in both, each setting differs from what kFullRequest asks for, so a
// value that was wrongly kept or wrongly changed is seen.
fake::StoredSetting OldSetting(int service) {
    fake::StoredSetting old;
    old.server = "old.example.net";
    old.port = 514;
    old.transMode = 1;
    old.ssl = 0;
    old.format = 0;
    old.severity = "err";
    old.facilities = {"PQZ"};
    old.service = service;
    return old;
}

Json::Value Request(bool enable, const char* rest = kFullRequest) {
    Json::Value request = Json(rest);
    // Written over the parsed body, so the argument decides even if the body has a member of this
    // name.
    request["enable"] = enable;
    return request;
}

// Code 0 stands for success here. The data has to be null in both outcomes, since the set method
// returns no record.
void ExpectAnswer(const Answer& answer, int code) {
    if (code == 0) {
        EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
    } else {
        EXPECT_EQ(answer.state, YELT::APIResponse::State::kError);
        EXPECT_EQ(answer.code, code);
    }
    EXPECT_TRUE(answer.data.isNull()) << Compact(answer.data);
}

class ClientSetTest : public ContractTest {};

struct StateCase {
    const char* name;
    // The service state before the request. Together with enable it decides whether a start event
    // is logged.
    int storedService;
    bool enable;
    Calls afterLoad;  // from the first ServiceGet to the last call before the free
    const char* enableValue;
};

// The state is read before it is changed, again after it, and a third time after the hash is made,
// before the start. The service is stopped in all four cases, so enabling an enabled client is a
// restart. Disabling skips the setters and logs a stop event even if the client was disabled
// already, while a start event needs a change from disabled to enabled.
const StateCase kStateCases[] = {
    {"disabled, stays disabled",
     0,
     false,
     {"ServiceGet()", "ServiceSet(0)", "ServiceGet()", kSave, kStop, kAlloc, "ServiceGet()", kSetNo, kSetKeys,
      kStopEvent},
     "no"},
    {"enabled, becomes disabled",
     1,
     false,
     {"ServiceGet()", "ServiceSet(0)", "ServiceGet()", kSave, kStop, kAlloc, "ServiceGet()", kSetNo, kSetKeys,
      kStopEvent},
     "no"},
    {"disabled, becomes enabled", 0, true,
     Cat({{"ServiceGet()", "ServiceSet(1)", "ServiceGet()"},
          kFullSetters,
          {kSave, kStop, kAlloc, "ServiceGet()", kStart, kSetYes, kSetKeys, kStartEvent}}),
     "yes"},
    {"enabled, stays enabled", 1, true,
     Cat({{"ServiceGet()", "ServiceSet(1)", "ServiceGet()"},
          kFullSetters,
          {kSave, kStop, kAlloc, "ServiceGet()", kStart, kSetYes, kSetKeys}}),
     "yes"},
};

class ClientSetStateTest : public ClientSetTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ClientSetStateTest, StoredStateAndEnableDecideSettersServiceFileAndEvent) {
    const StateCase& c = GetParam();
    fake::stored() = OldSetting(c.storedService);

    const Answer answer = RunHandler(kApiClient, "set", Request(c.enable));

    ExpectAnswer(answer, 0);
    // The full list is compared, so an added, lost or moved call fails the test.
    EXPECT_EQ(fake::calls(), Cat({kHead, {kLoad}, c.afterLoad, Tail("hash#1", "SetSuccess(null)")}));
    EXPECT_TRUE(LogTexts().empty());
    EXPECT_EQ(ReadFile(kEnableServices), std::string("pkg-Orvanel-client=\"") + c.enableValue + "\"\n");

    // When disabling, the service state is the only field that may differ from the old record. The
    // other fields are replaced just in the enabling case.
    fake::StoredSetting expected = OldSetting(c.enable ? 1 : 0);
    if (c.enable) {
        expected.server = "10.1.2.3";
        expected.port = 1514;
        expected.transMode = 0;
        expected.format = 1;
        expected.ssl = 0;
        expected.severity = "warning";
        expected.facilities = {"Norvel", "BramHold"};
    }
    EXPECT_EQ(fake::stored(), expected);
    EXPECT_EQ(fake::saveCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(States, ClientSetStateTest, ::testing::ValuesIn(kStateCases), CaseName());

// Other lines of the service enable file are the key file's business; the
// client's own line is replaced, not added again.
TEST_F(ClientSetTest, RewritesTheClientLineOfTheServiceEnableFile) {
    // The client's line stands second and has the other value, so the result shows both that it
    // changed in place and that the server's line was left alone.
    WriteFile(kEnableServices, "pkg-Orvanel-server=\"yes\"\npkg-Orvanel-client=\"no\"\n");
    ExpectAnswer(RunHandler(kApiClient, "set", Request(true)), 0);
    EXPECT_EQ(ReadFile(kEnableServices), "pkg-Orvanel-server=\"yes\"\npkg-Orvanel-client=\"yes\"\n");
}

struct SetterCase {
    const char* name;
    const char* request;
    // The setter calls alone, in the handler's order. The load, save and service calls are
    // filtered out by the test.
    Calls setters;
};

// A parameter that is absent still reaches its setter: an empty server and severity, port 0, mode
// 1 for udp, format 0 for bsd, ssl 0 and an empty list. "TCP" and "IETF" in capitals are not
// recognised and give the same values. In the table-order case pqz is named first but comes out
// last, "Norvel" is a facility name and no key, and hollet is false, which leaves Norvel and PQZ.
const SetterCase kSetterCases[] = {
    {"nothing but enable",
     R"({"enable": true})",
     {"ServerSet()", "PortSet(0)", "TransModeSet(1)", "FormatSet(0)", "SSLSet(0)", "SeverityStrSet()",
      "FacilityFilterSet([])"}},
    {"udp and bsd",
     R"({"enable": true, "protocol": "udp", "format": "bsd"})",
     {"ServerSet()", "PortSet(0)", "TransModeSet(1)", "FormatSet(0)", "SSLSet(0)", "SeverityStrSet()",
      "FacilityFilterSet([])"}},
    {"letter case counts",
     R"({"enable": true, "protocol": "TCP", "format": "IETF"})",
     {"ServerSet()", "PortSet(0)", "TransModeSet(1)", "FormatSet(0)", "SSLSet(0)", "SeverityStrSet()",
      "FacilityFilterSet([])"}},
    {"port 0",
     R"({"enable": true, "port": 0, "server": "h"})",
     {"ServerSet(h)", "PortSet(0)", "TransModeSet(1)", "FormatSet(0)", "SSLSet(0)", "SeverityStrSet()",
      "FacilityFilterSet([])"}},
    {"port 65535",
     R"({"enable": true, "port": 65535})",
     {"ServerSet()", "PortSet(65535)", "TransModeSet(1)", "FormatSet(0)", "SSLSet(0)", "SeverityStrSet()",
      "FacilityFilterSet([])"}},
    {"empty app_filter",
     R"({"enable": true, "app_filter": {}})",
     {"ServerSet()", "PortSet(0)", "TransModeSet(1)", "FormatSet(0)", "SSLSet(0)", "SeverityStrSet()",
      "FacilityFilterSet([])"}},
    {"app_filter in table order",
     R"({"enable": true, "app_filter": {"pqz": true, "norvel": true, "Norvel": true, "hollet": false}})",
     {"ServerSet()", "PortSet(0)", "TransModeSet(1)", "FormatSet(0)", "SSLSet(0)", "SeverityStrSet()",
      "FacilityFilterSet([Norvel,PQZ])"}},
    {"every app",
     R"({"enable": true, "app_filter": {"norvel": true, "tessik": true, "qrp": true, "bramhold": true,
         "smeb": true, "ovk": true, "quelvex": true, "tarnlift": true, "hollet": true, "farhollet": true,
         "pqz": true}})",
     {"ServerSet()", "PortSet(0)", "TransModeSet(1)", "FormatSet(0)", "SSLSet(0)", "SeverityStrSet()",
      "FacilityFilterSet([Norvel,Tessik,QrpStreamCarry,BramHold,WynStreamDepot,MarStreamDepot,Quelvex,TarnLift,"
      "Hollet,FarworkHollet,PQZ])"}},
};

class ClientSetSetterTest : public ClientSetTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(ClientSetSetterTest, EnablingSetsEverySettingFromTheRequest) {
    const SetterCase& c = GetParam();
    const Answer answer = RunHandler(kApiClient, "set", Json(c.request));
    ExpectAnswer(answer, 0);
    // Seven calls are expected in each case, so enabling with a sparse request overwrites the
    // stored settings instead of keeping them.
    EXPECT_EQ(fake::callsMatching({"ServerSet", "PortSet", "TransModeSet", "FormatSet", "SSLSet", "SeverityStrSet",
                                   "FacilityFilterSet"}),
              c.setters);
}

INSTANTIATE_TEST_SUITE_P(Requests, ClientSetSetterTest, ::testing::ValuesIn(kSetterCases), CaseName());

TEST_F(ClientSetTest, DisablingKeepsTheStoredSettings) {
    fake::stored() = OldSetting(1);
    ExpectAnswer(RunHandler(kApiClient, "set", Request(false)), 0);
    // The whole record is compared with the old one, with the service state at 0 as the single
    // difference.
    EXPECT_EQ(fake::stored(), OldSetting(0));
    EXPECT_TRUE(fake::callsMatching({"ServerSet", "PortSet", "TransModeSet", "FormatSet", "SSLSet", "SeverityStrSet",
                                     "FacilityFilterSet"})
                    .empty());

    // A later get reports what was stored before.
    fake::script().running = 0;
    // There is no reset before this call, as it has to read the record that the set request left
    // behind.
    const Answer get = RunHandler(kApiClient, "get", Json::Value(Json::objectValue));
    EXPECT_EQ(get.data["server"], Json::Value("old.example.net"));
    EXPECT_EQ(get.data["level_filter"], Json::Value("err"));
    EXPECT_EQ(get.data["app_filter"]["pqz"], Json::Value(true));
}

// What a refusal before the load leaves: only the parameters were read and the
// handler's own objects made.
struct EarlyRefusalCase {
    const char* name;
    const char* request;
    // When false there is no CA file at all and caContent is not used. When true with an empty
    // caContent the file exists but has nothing to read, which is a different refusal.
    bool installCA;
    const char* caContent;
    Calls between;  // the calls between reading the parameters and the free
    int code;
    std::vector<std::string> log;
};

// The port is tested first: a request with a bad port and no CA answers 5009 and does not look for
// the file. 65536 is one above the highest port and -1 one below the lowest. With ssl set, the CA
// is tested even if the request disables the client: no file gives 5006, a file that fails the
// content check 5007.
const EarlyRefusalCase kEarlyRefusals[] = {
    {"port 65536", R"({"enable": true, "port": 65536})", false, "", {}, 5009, {}},
    {"port -1", R"({"enable": true, "port": -1})", false, "", {}, 5009, {}},
    {"port before a missing CA", R"({"enable": true, "port": 65536, "ssl": true})", false, "", {}, 5009, {}},
    {"ssl without CA", R"({"enable": true, "ssl": true})", false, "", {kCAExists}, 5006, {}},
    {"ssl without CA while disabling", R"({"enable": false, "ssl": true})", false, "", {kCAExists}, 5006, {}},
    {"ssl with a CA without the word",
     R"({"enable": true, "ssl": true})",
     true,
     "-----BEGIN PUBLIC KEY-----\nMFkw\n",
     {kCAExists, "YLIBCUnicodeIsUTF8(-----BEGIN PUBLIC KEY-----\\n)"},
     5007,
     {}},
    {"ssl with an empty CA", R"({"enable": true, "ssl": true})", true, "", {kCAExists}, 5007, {"Read CA file failed"}},
    {"ssl with a CA in lower case while disabling",
     R"({"enable": false, "ssl": true})",
     true,
     "-----begin certificate-----\n",
     {kCAExists, "YLIBCUnicodeIsUTF8(-----begin certificate-----\\n)"},
     5007,
     {}},
};

class ClientSetEarlyRefusalTest : public ClientSetTest, public ::testing::WithParamInterface<EarlyRefusalCase> {};

TEST_P(ClientSetEarlyRefusalTest, PortAndCARefusalsComeBeforeTheLoadAndChangeNothing) {
    const EarlyRefusalCase& c = GetParam();
    if (c.installCA) {
        std::filesystem::create_directories(kClientKeysDir);
        WriteFile(kClientCA, c.caContent);
    }
    // Starts as enabled with known values, so a refusal that had stored something would be
    // noticed.
    fake::stored() = OldSetting(1);

    const Answer answer = RunHandler(kApiClient, "set", Json(c.request));

    ExpectAnswer(answer, c.code);
    // No load appears between the parameters and the free, and the freed hash is null because none
    // has been made yet.
    EXPECT_EQ(fake::calls(), Cat({kHead, c.between, Tail("null", "SetError(" + std::to_string(c.code) + ",null)")}));
    EXPECT_EQ(LogTexts(), c.log);
    EXPECT_EQ(fake::stored(), OldSetting(1));
    // The enable file did not exist before the request, and a refusal must not create it.
    EXPECT_FALSE(Exists(kEnableServices));
}

INSTANTIATE_TEST_SUITE_P(Refusals, ClientSetEarlyRefusalTest, ::testing::ValuesIn(kEarlyRefusals), CaseName());

// No CA is installed here, so the request would be refused if the file were looked for without
// ssl.
TEST_F(ClientSetTest, SslFalseNeverLooksAtTheCA) {
    ExpectAnswer(RunHandler(kApiClient, "set", Json(R"({"enable": true, "ssl": false})")), 0);
    EXPECT_TRUE(fake::callsMatching({"YLIBCFileExist", "YLIBCUnicodeIsUTF8", "YLIBCFileUTF8BomStrip"}).empty());
}

TEST_F(ClientSetTest, SslWithAnAcceptedCAStripsItsByteOrderMarkAndEnablesTls) {
    std::filesystem::create_directories(kClientKeysDir);
    // The escape \xBF ends at the hyphen, which is no hexadecimal digit, so the text can follow in
    // the same literal. The body is not a real certificate; the check wants the word in the first
    // line and valid UTF-8.
    WriteFile(kClientCA, "\xEF\xBB\xBF-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");

    ExpectAnswer(RunHandler(kApiClient, "set", Json(R"({"enable": true, "ssl": true})")), 0);

    // The test for the file comes first, then the strip of the installed CA in place, and the
    // setter runs only after the CA was accepted.
    EXPECT_EQ(fake::callsMatching({"YLIBCFileExist", "YLIBCFileUTF8BomStrip", "SSLSet"}),
              (Calls{kCAExists, std::string("YLIBCFileUTF8BomStrip(") + kClientCA + ")", "SSLSet(1)"}));
    EXPECT_EQ(ReadFile(kClientCA), "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(fake::stored().ssl, 1);
    EXPECT_TRUE(LogTexts().empty());
}

// Each failure from the load on: the code, the log, the calls up to the
// failure and what was already done.
struct FailureCase {
    const char* name;
    bool enable;
    void (*script)();
    Calls afterHead;  // up to the last call before the free
    // The hash argument of the free: "null" up to and including a failed allocation, "hash#1"
    // after it.
    const char* freed;
    int code;
    std::vector<std::string> log;
    // Whether the save went through. From then on a failure leaves the new settings stored, since
    // nothing is rolled back.
    bool saved;
    const char* enableFile;  // its content afterwards
};

// The cases follow the order load, save, stop, hash, start, key file. In "start fails" the record
// already says enabled, but the enable file still says "no", because the file is written after the
// start. A key file failure comes after the service was started or stopped, so no event is logged.
// It and a failed allocation answer 5001 without a log line from the handler.
const FailureCase kFailures[] = {
    {"load fails",
     true,
     [] { fake::script().settingLoadResult = -1; },
     {kLoad},
     "null",
     5001,
     {"Fail to get syslog client setting"},
     false,
     "pkg-Orvanel-client=\"no\"\n"},
    {"save fails",
     true,
     [] { fake::script().settingSaveResult = -1; },
     Cat({{kLoad, "ServiceGet()", "ServiceSet(1)", "ServiceGet()"}, kFullSetters, {kSave}}),
     "null",
     5001,
     {"Fail to write syslog client setting"},
     false,
     "pkg-Orvanel-client=\"no\"\n"},
    {"stop fails",
     false,
     [] { fake::script().jobStopResult = -1; },
     {kLoad, "ServiceGet()", "ServiceSet(0)", "ServiceGet()", kSave, kStop},
     "null",
     5003,
     {"Fail to stop syslog client service"},
     true,
     "pkg-Orvanel-client=\"no\"\n"},
    {"hash cannot be had",
     true,
     [] { fake::script().hashAllocNull = true; },
     Cat({{kLoad, "ServiceGet()", "ServiceSet(1)", "ServiceGet()"}, kFullSetters, {kSave, kStop, kAlloc}}),
     "null",
     5001,
     {},
     true,
     "pkg-Orvanel-client=\"no\"\n"},
    {"start fails",
     true,
     [] { fake::script().jobStartResult = -1; },
     Cat({{kLoad, "ServiceGet()", "ServiceSet(1)", "ServiceGet()"},
          kFullSetters,
          {kSave, kStop, kAlloc, "ServiceGet()", kStart}}),
     "hash#1",
     5002,
     {"Fail to start syslog client service"},
     true,
     "pkg-Orvanel-client=\"no\"\n"},
    {"key file fails while enabling",
     true,
     [] { fake::script().fileSetKeysResult = -1; },
     Cat({{kLoad, "ServiceGet()", "ServiceSet(1)", "ServiceGet()"},
          kFullSetters,
          {kSave, kStop, kAlloc, "ServiceGet()", kStart, kSetYes, kSetKeys}}),
     "hash#1",
     5001,
     {},
     true,
     "pkg-Orvanel-client=\"no\"\n"},
    {"key file fails while disabling",
     false,
     [] { fake::script().fileSetKeysResult = -1; },
     {kLoad, "ServiceGet()", "ServiceSet(0)", "ServiceGet()", kSave, kStop, kAlloc, "ServiceGet()", kSetNo, kSetKeys},
     "hash#1",
     5001,
     {},
     true,
     "pkg-Orvanel-client=\"no\"\n"},
};

class ClientSetFailureTest : public ClientSetTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ClientSetFailureTest, EachFailureKeepsWhatWasAlreadyDone) {
    const FailureCase& c = GetParam();
    // Written beforehand with "no", so an unwanted change to "yes" can be seen in the enabling
    // cases.
    WriteFile(kEnableServices, "pkg-Orvanel-client=\"no\"\n");
    fake::stored() = OldSetting(0);
    c.script();

    const Answer answer = RunHandler(kApiClient, "set", Request(c.enable));

    ExpectAnswer(answer, c.code);
    EXPECT_EQ(fake::calls(), Cat({kHead, c.afterHead, Tail(c.freed, "SetError(" + std::to_string(c.code) + ",null)")}));
    EXPECT_EQ(LogTexts(), c.log);
    EXPECT_EQ(fake::saveCount(), c.saved ? 1 : 0);
    // The new state counts only if it was saved. In "save fails" ServiceSet(1) was called, yet the
    // stored state stays 0.
    EXPECT_EQ(fake::stored().service, c.saved && c.enable ? 1 : 0);
    EXPECT_EQ(ReadFile(kEnableServices), c.enableFile);
}

INSTANTIATE_TEST_SUITE_P(Failures, ClientSetFailureTest, ::testing::ValuesIn(kFailures), CaseName());

// An exception from the event logger passes to the caller, but the key hash
// is released on the way out, before the handler's objects go.
struct ThrowingEventCase {
    const char* name;
    int storedService;
    bool enable;
    // The call that throws. It is recorded before the exception leaves it, so it can be expected
    // in the list.
    const char* event;
};

class ClientSetThrowingEventTest : public ContractTest, public ::testing::WithParamInterface<ThrowingEventCase> {};

// The exception passes through RunHandler, so there is no answer to look at and the order of the
// last calls is the evidence.
TEST_P(ClientSetThrowingEventTest, KeyHashIsReleasedOnTheWayOut) {
    const ThrowingEventCase& c = GetParam();
    fake::stored() = OldSetting(c.storedService);
    fake::script().logEventThrows = true;

    EXPECT_THROW(RunHandler(kApiClient, "set", Request(c.enable)), std::runtime_error);

    const Calls calls = fake::calls();
    // Taking four steps back from the end is valid only if there are at least four calls.
    ASSERT_GE(calls.size(), 4u);
    // The four entries follow each other directly, so neither SetSuccess nor SetError was called
    // between the event and the free.
    EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
              (Calls{c.event, "YLIBCSzHashFree(hash#1)", "~Logger()", "~YeltSyslogSetting()"}));
}

// The start case needs a stored state of 0, because enabling an enabled client logs no event. The
// names go into the test names as they are, so they have to be plain words without blanks.
INSTANTIATE_TEST_SUITE_P(Events, ClientSetThrowingEventTest,
                         ::testing::Values(ThrowingEventCase{"start", 0, true, "LogAddServStart(Log sending)"},
                                           ThrowingEventCase{"stop", 1, false, "LogAddServStop(Log sending)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanel::test::contract
