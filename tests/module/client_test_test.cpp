// The test method: the server judged by how it is given, then one test
// message sent with the request's settings on a fresh setting object.
#include <string>
#include <vector>

#include "module/contract_support.h"
#include "support/case_name.h"

namespace orvanel::test::contract {
namespace {

using Calls = std::vector<std::string>;

// The calls each case expects first, refused or not. The setting object is built before any
// parameter is read and "server_type" is read last, so even a request refused for its server
// leaves all seven in the log. "enable" is not among them: the test method sends whether it is
// true or false.
const Calls kHead = {
    "YeltSyslogSetting()", "GetParam(server)", "GetParam(port)",        "GetParam(protocol)",
    "GetParam(ssl)",       "GetParam(format)", "GetParam(server_type)",
};

Calls Cat(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The calls of a request that gets as far as sending, in the order they are compared. The cases
// expect mode 0 for "tcp" and 1 for other text or no protocol, format 1 for "ietf" and 0
// otherwise, and port "0" when the request has none. The port is a text here, so -5 and 70000
// stand just as the request gave them.
Calls Send(const std::string& server, const std::string& port, int mode, int ssl, int format) {
    return {
        "ServerSet(" + server + ")",
        "PortSet(" + port + ")",
        "TransModeSet(" + std::to_string(mode) + ")",
        "SSLSet(" + std::to_string(ssl) + ")",
        "FormatSet(" + std::to_string(format) + ")",
        std::string("CertPathSet(") + kClientKeysDir + ")",
        "SendTestLogMsg()",
    };
}

struct TestCase {
    const char* name;
    const char* request;
    // What the scripted lookup returns: 0 and -1 refuse the server, 1 and 3 let it through. With
    // "ip" it has no effect, as the case with 0 and a successful send shows.
    int lookupResult;
    int sendResult;
    Calls afterHead;
    // 0 means success. 5005 is expected both for a refused server and for a failed send, so only
    // the calls and the log tell the two apart.
    int code;
    std::vector<std::string> log;
};

const TestCase kCases[] = {
    {"no server_type", R"({"enable": true, "server": "10.0.0.1"})", 1, 0, {}, 5005, {}},
    {"Name in other case", R"({"enable": true, "server": "h", "server_type": "Name"})", 1, 0, {}, 5005, {}},
    {"IP in other case", R"({"enable": true, "server": "10.0.0.1", "server_type": "IP"})", 1, 0, {}, 5005, {}},
    {"unknown server_type", R"({"enable": true, "server": "h", "server_type": "host"})", 1, 0, {}, 5005, {}},
    {"ip is not looked up, any text",
     R"({"enable": true, "server": "not an address", "server_type": "ip"})",
     0,
     0,
     Send("not an address", "0", 1, 0, 0),
     0,
     {}},
    {"fqdn that does not resolve",
     R"({"enable": true, "server": "nowhere.invalid", "server_type": "fqdn"})",
     0,
     0,
     {"YELTNetLookupIP(nowhere.invalid,20,0)"},
     5005,
     {}},
    {"lookup error",
     R"({"enable": true, "server": "x", "server_type": "name"})",
     -1,
     0,
     {"YELTNetLookupIP(x,20,0)"},
     5005,
     {}},
    {"name that resolves keeps the name",
     R"({"enable": false, "server": "logs.example.net", "port": 6514, "protocol": "tcp", "ssl": true,
         "format": "ietf", "server_type": "name"})",
     3,
     0,
     Cat({{"YELTNetLookupIP(logs.example.net,20,0)"}, Send("logs.example.net", "6514", 0, 1, 1)}),
     0,
     {}},
    {"fqdn that resolves",
     R"({"enable": true, "server": "a.b", "server_type": "fqdn", "protocol": "udp",
         "format": "bsd"})",
     1,
     0,
     Cat({{"YELTNetLookupIP(a.b,20,0)"}, Send("a.b", "0", 1, 0, 0)}),
     0,
     {}},
    {"port out of range is sent as it is",
     R"({"enable": true, "server": "::1", "port": 70000,
         "server_type": "ip"})",
     1,
     0,
     Send("::1", "70000", 1, 0, 0),
     0,
     {}},
    {"negative port",
     R"({"enable": true, "server": "::1", "port": -5, "server_type": "ip"})",
     1,
     0,
     Send("::1", "-5", 1, 0, 0),
     0,
     {}},
    {"letter case of protocol and format counts",
     R"({"enable": true, "server": "::1", "protocol": "TCP", "format": "IETF", "server_type": "ip"})",
     1,
     0,
     Send("::1", "0", 1, 0, 0),
     0,
     {}},
    {"send fails",
     R"({"enable": true, "server": "10.0.0.1", "server_type": "ip", "ssl": true})",
     1,
     -1,
     Send("10.0.0.1", "0", 1, 1, 0),
     5005,
     {"Fail to send test log to remote server."}},
};

class ClientTestTest : public ContractTest, public ::testing::WithParamInterface<TestCase> {};

TEST_P(ClientTestTest, JudgesTheServerThenSendsWithTheRequestSettings) {
    const TestCase& c = GetParam();
    fake::script().lookupResult = c.lookupResult;
    fake::script().sendTestResult = c.sendResult;
    // A name that no case sends: were the stored server used in place of the request's, ServerSet
    // would differ, and an overwritten stored value shows in the last comparison.
    fake::stored().server = "stored.example.net";

    const Answer answer = RunHandler(kApiClient, "test", Json(c.request));

    if (c.code == 0) {
        EXPECT_EQ(answer.state, YELT::APIResponse::State::kSuccess);
    } else {
        EXPECT_EQ(answer.state, YELT::APIResponse::State::kError);
        EXPECT_EQ(answer.code, c.code);
    }
    EXPECT_TRUE(answer.data.isNull());
    const std::string answerCall = c.code == 0 ? "SetSuccess(null)" : "SetError(5005,null)";
    // The whole log is compared, so an extra, missing or moved call fails. The setting object is
    // destroyed after the answer is set, hence its destructor comes last.
    EXPECT_EQ(fake::calls(), Cat({kHead, c.afterHead, {answerCall, "~YeltSyslogSetting()"}}));
    EXPECT_EQ(LogTexts(), c.log);
    // The stored configuration is neither loaded nor saved.
    EXPECT_EQ(fake::saveCount(), 0);
    EXPECT_EQ(fake::stored().server, "stored.example.net");
}

INSTANTIATE_TEST_SUITE_P(Requests, ClientTestTest, ::testing::ValuesIn(kCases), orvanel::test::CaseName());

}  // namespace
}  // namespace orvanel::test::contract
