// A small module with one method per way a handler or check can end, for
// testing the host against.
#include <stdexcept>
#include <string>

#include "platform/webapi.h"
#include "platform/webapi_module.h"

namespace {

bool Allow(YELT::APIRequest*, YELT::APIResponse*) { return true; }

bool Refuse(YELT::APIRequest*, YELT::APIResponse* response) {
    Json::Value why;
    why["name"] = "enable";
    why["reason"] = "required";
    response->SetError(120, why);
    return false;
}

bool RefuseSilently(YELT::APIRequest*, YELT::APIResponse*) { return false; }

bool CheckThrows(YELT::APIRequest*, YELT::APIResponse*) { throw std::runtime_error("check broke"); }

void Echo(YELT::APIRequest* request, YELT::APIResponse* response) {
    response->SetSuccess(request->GetParam("value", Json::Value()));
}

void Fail(YELT::APIRequest*, YELT::APIResponse* response) { response->SetError(5001, Json::Value()); }

void Throws(YELT::APIRequest*, YELT::APIResponse*) { throw std::logic_error("handler broke"); }

void ThrowsOther(YELT::APIRequest*, YELT::APIResponse*) { throw 42; }

void Untouched(YELT::APIRequest*, YELT::APIResponse*) {}

void Download(YELT::APIRequest* request, YELT::APIResponse* response) {
    YELT::APIDownload download;
    response->SetEnableOutput(false);
    download.SetHeader("content-disposition", "attachment; filename=\"f.txt\"");
    download.Output(request->GetParam("path", Json::Value()).asString());
}

void OutputOffOnly(YELT::APIRequest*, YELT::APIResponse* response) { response->SetEnableOutput(false); }

constexpr const char* kApi = "Test.Host";

const ApiEntry kHandlers[] = {
    {kApi, 1, "echo", Echo},
    {kApi, 1, "fail", Fail},
    {kApi, 1, "throws", Throws},
    {kApi, 1, "throws_other", ThrowsOther},
    {kApi, 1, "untouched", Untouched},
    {kApi, 1, "refused", Echo},
    {kApi, 1, "refused_silently", Echo},
    {kApi, 1, "check_throws", Echo},
    {kApi, 1, "download", Download},
    {kApi, 1, "output_off", OutputOffOnly},
    {kApi, 1, "no_check", Echo},
    {kApi, 2, "echo", Fail},
    {nullptr, 0, nullptr, nullptr},
};

const ApiCheckEntry kChecks[] = {
    {kApi, 2, "echo", Allow, nullptr, nullptr},
    {kApi, 1, "echo", Allow, nullptr, nullptr},
    {kApi, 1, "fail", Allow, nullptr, nullptr},
    {kApi, 1, "throws", Allow, nullptr, nullptr},
    {kApi, 1, "throws_other", Allow, nullptr, nullptr},
    {kApi, 1, "untouched", Allow, nullptr, nullptr},
    {kApi, 1, "refused", Refuse, nullptr, nullptr},
    {kApi, 1, "refused_silently", RefuseSilently, nullptr, nullptr},
    {kApi, 1, "check_throws", CheckThrows, nullptr, nullptr},
    {kApi, 1, "download", Allow, nullptr, nullptr},
    {kApi, 1, "output_off", Allow, nullptr, nullptr},
    {kApi, 1, "no_handler", Allow, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const ApiEntry* GetAPITable() { return kHandlers; }
__attribute__((visibility("default"))) const ApiCheckEntry* GetAPICheckTable() { return kChecks; }
}
