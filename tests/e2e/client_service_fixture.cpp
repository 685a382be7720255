#include "e2e/client_service_fixture.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/files.h"
#include "support/run_program.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitForSocket() {
    for (int i = 0; i < 100; ++i) {
        if (fs::exists(kClientSocket) && ServicePid() > 0) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

const Json::Value& SuccessAnswer() {
    static const Json::Value answer = ParseJson(R"({"success":true,"data":null})");
    return answer;
}

std::string HostName() {
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

Json::Value SetParams(int port, const std::string& protocol, bool ssl, const std::string& format) {
    Json::Value p;
    p["enable"] = true;
    p["server"] = "127.0.0.1";
    p["port"] = port;
    p["protocol"] = protocol;
    p["ssl"] = ssl;
    p["format"] = format;
    p["level_filter"] = "";
    p["app_filter"] = Json::Value(Json::objectValue);
    return p;
}

pid_t ServicePid() {
    std::ifstream in(kClientPidFile);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

std::string LogToService(const std::vector<std::string>& flags, const std::string& text) {
    std::vector<std::string> argv{"/usr/bin/logger", "-u", kClientSocket.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(text);
    const ProgramResult r = RunProgram(argv, 10s);
    return r.status == 0 ? "" : Describe(argv, r);
}

std::unique_ptr<TempDir> ClientServiceFixture::dir_;
std::unique_ptr<TestCerts> ClientServiceFixture::certs_;

void ClientServiceFixture::SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    certs_ = std::make_unique<TestCerts>(MakeTestCerts(dir_->Path()));
}

void ClientServiceFixture::TearDownTestSuite() {
    certs_.reset();
    dir_.reset();
}

void ClientServiceFixture::SetUp() { ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), ""); }

void ClientServiceFixture::TearDown() { CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})")); }

void ClientServiceFixture::InstallCa(const fs::path& crt) {
    Json::Value params;
    params["upload_crt_tmp"] = crt.string();
    MethodResult r = CallMethod(kCaApi, "upload", params);
    ASSERT_EQ(r.answer, SuccessAnswer()) << Describe({"upload"}, r.run);
}

void ClientServiceFixture::Enable(const Json::Value& params) {
    MethodResult r = CallMethod(kClientApi, "set", params);
    ASSERT_EQ(r.answer, SuccessAnswer()) << Describe({"set"}, r.run) << ReadLog();
    ASSERT_TRUE(WaitForSocket());
}

std::string ClientServiceFixture::ReadLog() { return TryReadFile(kClientJobLog).value_or(""); }

}  // namespace orvanel::test
