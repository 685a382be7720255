// A module of the server tests' own: methods that show what a handler was
// given, that wait until the test lets them go, and that download a file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/webapi.h"
#include "platform/webapi_module.h"

namespace {

bool Allow(YELT::APIRequest*, YELT::APIResponse*) { return true; }

Json::Value Param(YELT::APIRequest* request, const char* name) { return request->GetParam(name, Json::Value()); }

// Answers the parameter "value" as the handler saw it.
void Echo(YELT::APIRequest* request, YELT::APIResponse* response) { response->SetSuccess(Param(request, "value")); }

void Fail(YELT::APIRequest*, YELT::APIResponse* response) { response->SetError(5001, Json::Value()); }

// What the handler finds at the path of the uploaded file "upload_crt".
void Inspect(YELT::APIRequest* request, YELT::APIResponse* response) {
    const std::string path = Param(request, "upload_crt_tmp").asString();
    Json::Value data(Json::objectValue);
    data["path"] = path;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        data["exists"] = false;
        response->SetSuccess(data);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    data["exists"] = true;
    data["mode"] = static_cast<int>(st.st_mode & 07777);
    data["content"] = content.str();
    data["note"] = Param(request, "note");
    response->SetSuccess(data);
}

// Waits until the file named by "release" exists (at most 60 s), so that a
// test holds a call in flight for as long as it needs. It writes "started"
// first, for the test to wait on.
void Block(YELT::APIRequest* request, YELT::APIResponse* response) {
    const std::string started = Param(request, "started").asString();
    const std::string release = Param(request, "release").asString();
    std::ofstream(started) << "started\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access(release.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    response->SetSuccess("released");
}

void Download(YELT::APIRequest* request, YELT::APIResponse* response) {
    YELT::APIDownload download;
    response->SetEnableOutput(false);
    download.SetHeader("Content-Disposition", "attachment; filename=\"ca.crt\"");
    // A length of its own must not pass for the body's.
    download.SetHeader("Content-Length", "1");
    download.Output(Param(request, "path").asString());
}

// Declared read-only in the list installed beside this module, as the
// package's get is beside its own.
void Read(YELT::APIRequest*, YELT::APIResponse* response) { response->SetSuccess("read only"); }

constexpr const char* kApi = "Test.Server";

const ApiEntry kHandlers[] = {
    {kApi, 1, "echo", Echo},         {kApi, 1, "fail", Fail}, {kApi, 1, "inspect", Inspect},  {kApi, 1, "block", Block},
    {kApi, 1, "download", Download}, {kApi, 1, "read", Read}, {nullptr, 0, nullptr, nullptr},
};

const ApiCheckEntry kChecks[] = {
    {kApi, 1, "echo", Allow, nullptr, nullptr},       {kApi, 1, "fail", Allow, nullptr, nullptr},
    {kApi, 1, "inspect", Allow, nullptr, nullptr},    {kApi, 1, "block", Allow, nullptr, nullptr},
    {kApi, 1, "download", Allow, nullptr, nullptr},   {kApi, 1, "read", Allow, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const ApiEntry* GetAPITable() { return kHandlers; }
__attribute__((visibility("default"))) const ApiCheckEntry* GetAPICheckTable() { return kChecks; }
}
