/*
 * Lays out the installed package, the page files and the password file before a suite's first
 * test, and lets each test start a server on them. Starting also logs in, so session_ belongs to
 * the server that runs now, and Port and SignedRequest make sense only after it.
 */
#include "server_test.h"

namespace orvanel::test {

void ServerTest::SetUpTestSuite() {
    ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), "");
    std::filesystem::remove_all(kWork);
    for (const PageFileCase& file : kPageFiles) {
        // The leading slash has to go: joined to an absolute path, kPageDir would be dropped.
        // "/css/style.css" is written to css/style.css below it.
        WriteFile(kPageDir / std::string(file.path).substr(1), file.content);
    }
    WriteFile(kPasswordFile, std::string(kPassword) + "\n", 0600);
}

void ServerTest::SetUp() {}

void ServerTest::StartServer(const std::vector<std::string>& args) {
    StartServerWithModules({ORVANEL_SERVER_TEST_MODULE}, args);
}

void ServerTest::StartServerWithModules(const std::vector<std::string>& modules, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    for (const std::string& module : modules) {
        all.insert(all.end(), {"--module", module});
    }
    all.insert(all.end(), {"--password-file", kPasswordFile.string(), "--page-dir", kPageDir.string()});
    all.insert(all.end(), args.begin(), args.end());
    // Ends an earlier server first; the assignment alone would start the new one while the old
    // still ran.
    server_.reset();
    server_ = std::make_unique<ServerProcess>(all);
    session_ = LogIn(Port(), kPassword);
}

HttpRequest ServerTest::SignedRequest(const std::string& path, const std::string& contentType,
                                      const std::string& body) const {
    HttpRequest request;
    request.path = path;
    request.headers = {{"Cookie", session_.cookie}, {"X-CSRF-Token", session_.csrfToken}};
    if (!contentType.empty()) {
        request.headers.emplace_back("Content-Type", contentType);
    }
    request.body = body;
    return request;
}

}  // namespace orvanel::test
