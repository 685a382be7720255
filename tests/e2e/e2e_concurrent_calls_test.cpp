// Calls of the installed package's methods from many processes at once: each
// call runs whole before the next, so none sees another's half-done work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installed_package_test.h"
#include "support/test_certs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;

const fs::path kWork = "/var/packages/e2e-concurrent";
const fs::path kClientKeys = kConfDir / "client_keys";
constexpr int kCallers = 20;

class ConcurrentCallsTest : public InstalledPackageTest {
protected:
    ConcurrentCallsTest() : InstalledPackageTest(kWork) {}
};

// Runs `call` from kCallers threads at once, each starting its own process.
template <typename Call>
std::vector<MethodResult> AllAtOnce(const Call& call) {
    std::vector<MethodResult> results(kCallers);
    std::vector<std::jthread> callers;
    for (MethodResult& result : results) {
        callers.emplace_back([&call, &result] { result = call(); });
    }
    callers.clear();
    return results;
}

TEST_F(ConcurrentCallsTest, DownloadsWithoutACaAllHandOutTheOneMade) {
    ASSERT_FALSE(fs::exists(kConfDir / "keys/ca.crt"));
    const auto results = AllAtOnce([] { return CallMethod(kCaApi, "download", ParseJson("{}")); });
    const std::string kept = ReadFile(kConfDir / "keys/ca.crt");
    ASSERT_FALSE(kept.empty());
    for (const MethodResult& r : results) {
        SCOPED_TRACE(Describe({"download"}, r.run));
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(r.run.out, kept);
    }
}

TEST_F(ConcurrentCallsTest, UploadsAllInstallTheCertificate) {
    const std::string ca = (kWork / "ca").string();
    MakeCa(kWork, "ca");
    Json::Value params;
    params["upload_crt_tmp"] = ca + ".crt";
    const auto results = AllAtOnce([&params] { return CallMethod(kCaApi, "upload", params); });
    for (const MethodResult& r : results) {
        SCOPED_TRACE(Describe({"upload"}, r.run));
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(r.answer, ParseJson(R"({"success":true,"data":null})"));
    }
    EXPECT_EQ(ReadFile(kClientKeys / "ca.crt"), ReadFile(ca + ".crt"));
    // The hash link leads to the installed certificate.
    const ProgramResult verify = RunProgram({"/usr/bin/openssl", "verify", "-no-CAfile", "-no-CAstore", "-CApath",
                                             kClientKeys.string() + "/", ca + ".crt"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

}  // namespace
