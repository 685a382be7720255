// The fixture of the tests that meet a real webapi-server process: the
// package installed afresh once per program, a page directory and a password
// file of the tests' own, and a server started for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/installed_package.h"
#include "server_process.h"

namespace orvanel::test {

inline const std::filesystem::path kWork = "/var/packages/webapi-server-test";
inline const std::filesystem::path kPageDir = kWork / "page";
inline const std::filesystem::path kPasswordFile = kWork / "password";
inline constexpr const char* kPassword = "correct horse battery";
inline constexpr const char* kTestApi = "Test.Server";

// The page's files as the tests make them: name, content.
struct PageFileCase {
    const char* path;
    const char* content;
    const char* contentType;
};
inline constexpr PageFileCase kPageFiles[] = {
    {"/index.html", "<!doctype html><title>t</title><script src=\"app.js\"></script>", "text/html; charset=utf-8"},
    {"/app.js", "document.title = 'x';", "text/javascript; charset=utf-8"},
    {"/css/style.css", "body { margin: 0 }", "text/css; charset=utf-8"},
};

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();

    // The server with the tests' module, page and password, and args.
    void StartServer(const std::vector<std::string>& args = {});
    // ...with these modules instead of the tests' one.
    void StartServerWithModules(const std::vector<std::string>& modules, const std::vector<std::string>& args = {});
    void SetUp() override;

    int Port() const { return server_->Port(); }
    HttpResponse Call(const std::string& method, const std::string& body) {
        return CallJson(Port(), session_, kTestApi, method, body);
    }
    // A request to the API with the session's cookie and token.
    HttpRequest SignedRequest(const std::string& path, const std::string& contentType, const std::string& body) const;

    std::unique_ptr<ServerProcess> server_;
    SignedIn session_;
};

}  // namespace orvanel::test
