// What the contract tests of the module share: the module loaded once from
// its contract build, its rows looked up by API and method, requests run
// through a handler or a check function with the answer read back, the
// captured log lines, and the package directories of the sandbox.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "platform/webapi.h"
#include "platform/webapi_module.h"
#include "support/files.h"

namespace orvanel::test::contract {

using orvanel::test::Exists;
using orvanel::test::ReadFile;
using orvanel::test::WriteFile;

inline constexpr char kApiClient[] = "YELT.Orvanel.Client";
inline constexpr char kApiClientCA[] = "YELT.Orvanel.Client.CA";

inline constexpr char kTarget[] = "/var/packages/Orvanel/target";
inline constexpr char kConfDir[] = "/var/packages/Orvanel/target/service/conf";
inline constexpr char kClientConf[] = "/var/packages/Orvanel/target/service/conf/client.conf";
inline constexpr char kEnableServices[] = "/var/packages/Orvanel/target/service/conf/enable_services";
inline constexpr char kClientKeysDir[] = "/var/packages/Orvanel/target/service/conf/client_keys/";
inline constexpr char kClientCA[] = "/var/packages/Orvanel/target/service/conf/client_keys/ca.crt";
inline constexpr char kKeysDir[] = "/var/packages/Orvanel/target/service/conf/keys";
inline constexpr char kKeysCA[] = "/var/packages/Orvanel/target/service/conf/keys/ca.crt";
inline constexpr char kCertScriptDir[] = "/var/packages/Orvanel/target/service/scripts/cert";
inline constexpr char kCertScript[] = "/var/packages/Orvanel/target/service/scripts/cert/mkcert.sh";
inline constexpr char kClientJob[] = "pkg-Orvanel-client";

// The exported entry points and data of the loaded module.
const ApiEntry* ApiTable();
const ApiCheckEntry* CheckTable();
const ApiCheckEntry* CheckTableSymbol();

APIHandler Handler(const std::string& api, const std::string& method);
APICheckFunc Check(const std::string& api, const std::string& method);

struct Answer {
    YELT::APIResponse::State state = YELT::APIResponse::State::kNone;
    int code = 0;
    Json::Value data;
    bool output = true;
};

// The value of a JSON text, for requests written in case tables.
Json::Value Json(const char* text);
// The compact text of a JSON value, as the fake writes it into the call log.
std::string Compact(const Json::Value& value);

Answer RunHandler(const std::string& api, const std::string& method, const Json::Value& params);
// The check function's verdict and what it left in the response.
bool RunCheck(const std::string& api, const std::string& method, const Json::Value& params, Answer* answer);

// The captured log lines with their "YELT.Orvanel.Client:<line> " prefix
// removed; a line at another priority or without the prefix is given whole,
// marked, so that it fails any comparison.
std::vector<std::string> LogTexts();

// Every test starts with the fake reset and an empty package root that holds
// only the configuration directory.
class ContractTest : public ::testing::Test {
protected:
    void SetUp() override;
};

}  // namespace orvanel::test::contract
