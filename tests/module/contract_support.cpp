/*
 * Loads the module as a shared library and calls its handlers and check functions directly,
 * without a server. An API name and method lead through an exported table to a function pointer,
 * which runs on a request and a response made here; the response is then copied into an Answer
 * that outlives it. The module handle is shared by the whole program, while the fake's logs and
 * the package directories are made new before each test, once the sandbox has been confirmed.
 */
#include "module/contract_support.h"

#include <dlfcn.h>
#include <syslog.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace orvanel::test::contract {

namespace {

struct DlClose {
    void operator()(void* handle) const { dlclose(handle); }
};

// The module stays loaded for the whole test program, as in the server.
void* Module() {
    // Opened by the first call only. RTLD_NOW resolves the module's functions at once, so a
    // missing one fails here and not in the middle of a test; RTLD_LOCAL keeps its symbols out of
    // later libraries' lookups, but dlsym on this handle still finds them.
    static const std::unique_ptr<void, DlClose> handle(dlopen(ORVANEL_CONTRACT_MODULE, RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        ADD_FAILURE() << "cannot load " << ORVANEL_CONTRACT_MODULE << ": " << dlerror();
        // ADD_FAILURE only records the failure and goes on, and the callers have no usable pointer
        // to go on with.
        std::abort();
    }
    return handle.get();
}

void* Symbol(const char* name) {
    void* symbol = dlsym(Module(), name);
    if (symbol == nullptr) {
        ADD_FAILURE() << "no symbol " << name;
        std::abort();
    }
    return symbol;
}

}  // namespace

const ApiEntry* ApiTable() { return reinterpret_cast<GetAPITableFunc>(Symbol(YELT_API_TABLE_SYMBOL))(); }

const ApiCheckEntry* CheckTable() {
    return reinterpret_cast<GetAPICheckTableFunc>(Symbol(YELT_API_CHECK_TABLE_SYMBOL))();
}

// This symbol is the table itself, so its address is the first row; the two above are functions
// that must be called to get theirs.
const ApiCheckEntry* CheckTableSymbol() { return static_cast<const ApiCheckEntry*>(Symbol("gCheckTable")); }

APIHandler Handler(const std::string& api, const std::string& method) {
    // A row with a null api ends the table. That test has to come first, as comparing a
    // std::string with a null pointer is undefined.
    for (const ApiEntry* row = ApiTable(); row->api != nullptr; ++row) {
        if (api == row->api && method == row->method && row->version == 1) {
            return row->handler;
        }
    }
    ADD_FAILURE() << "no handler row for " << api << " " << method;
    std::abort();
}

APICheckFunc Check(const std::string& api, const std::string& method) {
    for (const ApiCheckEntry* row = CheckTable(); row->api != nullptr; ++row) {
        if (api == row->api && method == row->method && row->version == 1) {
            return row->check;
        }
    }
    ADD_FAILURE() << "no check row for " << api << " " << method;
    std::abort();
}

Json::Value Json(const char* text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        ADD_FAILURE() << "bad JSON in a case: " << text << ": " << errors;
    }
    return value;
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

namespace {

Answer Read(const YELT::APIResponse& response) {
    return Answer{response.GetState(), response.ErrorCode(), response.Data(), response.OutputEnabled()};
}

}  // namespace

Answer RunHandler(const std::string& api, const std::string& method, const Json::Value& params) {
    const APIHandler handler = Handler(api, method);
    YELT::APIRequest request(params);
    YELT::APIResponse response;
    handler(&request, &response);
    return Read(response);
}

bool RunCheck(const std::string& api, const std::string& method, const Json::Value& params, Answer* answer) {
    const APICheckFunc check = Check(api, method);
    YELT::APIRequest request(params);
    YELT::APIResponse response;
    const bool passed = check(&request, &response);
    *answer = Read(response);
    return passed;
}

std::vector<std::string> LogTexts() {
    // The digits are left open because the number moves with the source. "[^]*" also takes line
    // breaks, which "." would not. "YELT.Orvanel.Client:12 abc" gives "abc".
    static const std::regex kPrefix("^YELT\\.Orvanel\\.Client:[0-9]+ ([^]*)$");
    std::vector<std::string> texts;
    for (const fake::SyslogLine& line : fake::syslogLines()) {
        std::smatch match;
        if (line.priority != LOG_ERR) {
            texts.push_back("[priority " + std::to_string(line.priority) + "] " + line.text);
        } else if (!std::regex_match(line.text, match, kPrefix)) {
            texts.push_back("[no prefix] " + line.text);
        } else {
            texts.push_back(match[1]);
        }
    }
    return texts;
}

namespace {

// The tests remove and make the package's fixed paths, so they run only where
// /var/packages (or /var) is a private tmpfs, never on the machine's own.
bool InSandbox() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        // The number of fields after the mount point varies, so the type is read behind the " - "
        // separator: "36 35 0:30 / /var rw shared:1 - tmpfs tmpfs rw" gives "/var" and "tmpfs".
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        if (type == "tmpfs" && (mountPoint == "/var/packages" || mountPoint == "/var")) {
            return true;
        }
    }
    return false;
}

}  // namespace

void ContractTest::SetUp() {
    namespace fs = std::filesystem;
    static const bool inSandbox = InSandbox();
    // A failed ASSERT leaves SetUp here, before anything is removed, and the test body is then
    // skipped.
    ASSERT_TRUE(inSandbox) << "run through tests/sandbox/run-in-sandbox (ctest does)";
    // Loaded before the reset, so that nothing of the loading is in the log.
    Module();
    fake::Reset();
    fs::remove_all("/var/packages/Orvanel");
    fs::create_directories(kConfDir);
}

}  // namespace orvanel::test::contract
