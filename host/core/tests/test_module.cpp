// A small module with one method per way a handler or check can end, for
// testing the host against.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "platform/webapi.h"
#include "platform/webapi_module.h"

namespace {

bool Allow(YELT::APIRequest*, YELT::APIResponse*) { return true; }

// Sets an error of its own, with data, before returning false; RefuseSilently returns false and
// leaves the response as it came.
bool Refuse(YELT::APIRequest*, YELT::APIResponse* response) {
    Json::Value why;
    why["name"] = "enable";
    why["reason"] = "required";
    response->SetError(120, why);
    return false;
}

bool RefuseSilently(YELT::APIRequest*, YELT::APIResponse*) { return false; }

bool CheckThrows(YELT::APIRequest*, YELT::APIResponse*) { throw std::runtime_error("check broke"); }

// Also stands behind the checks that refuse or throw, where a success answer would show that the
// handler ran in spite of its check.
void Echo(YELT::APIRequest* request, YELT::APIResponse* response) {
    response->SetSuccess(request->GetParam("value", Json::Value()));
}

void Fail(YELT::APIRequest*, YELT::APIResponse* response) { response->SetError(5001, Json::Value()); }

void Throws(YELT::APIRequest*, YELT::APIResponse*) { throw std::logic_error("handler broke"); }

// An int is not a std::exception, so a handler that catches only const std::exception& lets it
// through.
void ThrowsOther(YELT::APIRequest*, YELT::APIResponse*) { throw 42; }

// The exception's text is the request's, as a library's message may quote outside text.
void ThrowsText(YELT::APIRequest* request, YELT::APIResponse*) {
    throw std::runtime_error(request->GetParam("text", Json::Value()).asString());
}

// Returns normally with neither success nor error set.
void Untouched(YELT::APIRequest*, YELT::APIResponse*) {}

void Download(YELT::APIRequest* request, YELT::APIResponse* response) {
    YELT::APIDownload download;
    response->SetEnableOutput(false);
    download.SetHeader("content-disposition", "attachment; filename=\"f.txt\"");
    download.Output(request->GetParam("path", Json::Value()).asString());
}

// Does the first step of Download and leaves out the rest: output is off, yet nothing is sent.
void OutputOffOnly(YELT::APIRequest*, YELT::APIResponse* response) { response->SetEnableOutput(false); }

// A short write counts as failure and is not continued, because a second append could land behind
// another process's line.
bool AppendLine(int fd, const std::string& line) {
    return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// Appends "enter PID" and, a while later, "leave PID" to the file named by
// "log", each in one append: calls that overlap show as interleaved lines.
// The pause gives a call running beside this one the time to show.
void Serial(YELT::APIRequest* request, YELT::APIResponse* response) {
    const std::string path = request->GetParam("log", Json::Value()).asString();
    // O_APPEND puts each write at the file's current end, so processes that share the log do not
    // overwrite one another. O_CREAT lets whichever call comes first make it.
    const yelt::common::UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        response->SetError(5001, Json::Value());
        return;
    }
    // The PID tells the callers apart. Calls that took turns leave enter 7, leave 7, enter 8,
    // leave 8; calls that overlapped leave enter 7, enter 8 before either leave.
    const std::string pid = std::to_string(getpid());
    bool ok = AppendLine(fd.Get(), "enter " + pid + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The append stands left of && so that the leave line is attempted even after the enter line
    // failed; ok stays false if either did.
    ok = AppendLine(fd.Get(), "leave " + pid + "\n") && ok;
    if (ok) {
        response->SetSuccess(Json::Value());
    } else {
        response->SetError(5001, Json::Value());
    }
}

constexpr const char* kApi = "Test.Host";

// The row of nulls ends the table, as no length goes with it. Rows belong to those of kChecks by
// API, version and method; no_check has a row only here. "echo" and "read" share one handler, so
// they behave alike when called. Version 2 of "echo" maps to Fail, so its error 5001 shows that
// the version took part in choosing the row.
const ApiEntry kHandlers[] = {
    {kApi, 1, "echo", Echo},
    {kApi, 1, "read", Echo},
    {kApi, 1, "fail", Fail},
    {kApi, 1, "throws", Throws},
    {kApi, 1, "throws_other", ThrowsOther},
    {kApi, 1, "throws_text", ThrowsText},
    {kApi, 1, "untouched", Untouched},
    {kApi, 1, "refused", Echo},
    {kApi, 1, "refused_silently", Echo},
    {kApi, 1, "check_throws", Echo},
    {kApi, 1, "download", Download},
    {kApi, 1, "output_off", OutputOffOnly},
    {kApi, 1, "serial", Serial},
    {kApi, 1, "no_check", Echo},
    {kApi, 2, "echo", Fail},
    {nullptr, 0, nullptr, nullptr},
};

// Version 2 of "echo" stands before version 1 here but last in kHandlers, so a row's position says
// nothing about its partner. "no_handler" has a row only in this table.
const ApiCheckEntry kChecks[] = {
    {kApi, 2, "echo", Allow, nullptr, nullptr},
    {kApi, 1, "echo", Allow, nullptr, nullptr},
    {kApi, 1, "read", Allow, nullptr, nullptr},
    {kApi, 1, "fail", Allow, nullptr, nullptr},
    {kApi, 1, "throws", Allow, nullptr, nullptr},
    {kApi, 1, "throws_other", Allow, nullptr, nullptr},
    {kApi, 1, "throws_text", Allow, nullptr, nullptr},
    {kApi, 1, "untouched", Allow, nullptr, nullptr},
    {kApi, 1, "refused", Refuse, nullptr, nullptr},
    {kApi, 1, "refused_silently", RefuseSilently, nullptr, nullptr},
    {kApi, 1, "check_throws", CheckThrows, nullptr, nullptr},
    {kApi, 1, "download", Allow, nullptr, nullptr},
    {kApi, 1, "output_off", Allow, nullptr, nullptr},
    {kApi, 1, "serial", Allow, nullptr, nullptr},
    {kApi, 1, "no_handler", Allow, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {
// C linkage keeps the two names unmangled for a lookup by name, and default visibility exports
// them even from a build that hides symbols. The tables are the library's own static data, so the
// pointers hold only while it is loaded.
__attribute__((visibility("default"))) const ApiEntry* GetAPITable() { return kHandlers; }
__attribute__((visibility("default"))) const ApiCheckEntry* GetAPICheckTable() { return kChecks; }
}
