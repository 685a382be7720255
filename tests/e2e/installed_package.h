// The package as a user meets it: installed from the build into its root, and
// its methods called through the installed webapi-call.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/run_program.h"

namespace orvanel::test {

inline const std::filesystem::path kPackageRoot = "/var/packages/Orvanel/target";
inline const std::filesystem::path kConfDir = kPackageRoot / "service/conf";
inline const std::filesystem::path kJobsDir = kPackageRoot / "service/jobs";
inline const std::filesystem::path kWebapiCall = kPackageRoot / "bin/webapi-call";
inline const std::filesystem::path kModule = kPackageRoot / "lib/YELT.Orvanel.Client.so";
inline const std::filesystem::path kClientProgram = kPackageRoot / "bin/orvanel-client";
inline const std::filesystem::path kClientConf = kConfDir / "client.conf";
inline const std::filesystem::path kClientCa = kConfDir / "client_keys/ca.crt";
inline const std::filesystem::path kEnableServices = kConfDir / "enable_services";

inline constexpr const char* kClientApi = "YELT.Orvanel.Client";
inline constexpr const char* kCaApi = "YELT.Orvanel.Client.CA";
inline constexpr const char* kClientJob = "pkg-Orvanel-client";

// Removes whatever an earlier test left of the package and installs the build
// afresh. Empty on success, else what went wrong.
std::string InstallFreshPackage(const std::string& cmake, const std::string& buildDir);

struct MethodResult {
    ProgramResult run;
    // The JSON line on standard output (null when there is none).
    Json::Value answer;
};

// webapi-call --module <installed module> [--output output] API 1 METHOD PARAMS.
MethodResult CallMethod(const std::string& api, const std::string& method, const Json::Value& params,
                        const std::string& output = "");

Json::Value ParseJson(const std::string& text);

}  // namespace orvanel::test
