// Every method, check and handler, through the host core's Invoke as a server
// calls it, on the installed package: the first byte picks the method, the
// rest is the parameters' JSON text. The package's files are put back before
// each input.
//
// The parameters that name something outside the package are taken from fixed
// lists, picked by a hash of what the input gave: "server" (the test message
// and the started client service send to it) only ever names loopback or a
// name that does not resolve, and "upload_crt_tmp" (whose file the upload
// strips of a byte-order mark in place) only ever names a file of the target's
// own. The fuzzer runs in a network namespace of its own as well (fuzz/run).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "installed_module.h"
#include "orvanel_host/answer_json.h"
#include "orvanel_host/host_error.h"
#include "orvanel_host/params.h"

namespace {

using orvanel::fuzz::ScratchDir;

constexpr const char* kServers[] = {
    "127.0.0.1",  "::1",   "localhost", "",           "name.invalid",
    "127.0.0.1 ", "[::1]", "127.1",     "0x7f000001", "::ffff:127.0.0.1",
};

// The file an upload names: a certificate, one with a byte-order mark, text
// that is no certificate, nothing, a directory.
const std::string& UploadPath(std::size_t pick) {
    static const std::string paths[] = {
        ScratchDir() + "/upload.crt",
        ScratchDir() + "/bom.crt",
        ScratchDir() + "/text.crt",
        ScratchDir() + "/missing.crt",
        ScratchDir(),
    };
    return paths[pick % (sizeof paths / sizeof paths[0])];
}

void WriteUploads() {
    // upload.crt, a certificate that openssl reads, is made by fuzz/run.
    const std::pair<std::string, std::string> files[] = {
        {ScratchDir() + "/bom.crt", "\xEF\xBB\xBF-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
        {ScratchDir() + "/text.crt", "hello\n"},
    };
    for (const auto& [path, content] : files) {
        orvanel::fuzz::PutBack(path, content, 0644);
    }
}

std::size_t Pick(const Json::Value& value) { return std::hash<std::string>{}(orvanel::host::CompactJson(value)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanel;
    std::optional<fuzz::MethodInput> input = fuzz::ReadMethodInput(data, size);
    if (!input) {
        return 0;
    }
    const fuzz::MethodName& name = *input->name;
    Json::Value& params = input->params;
    if (params.isMember("server")) {
        params["server"] = kServers[Pick(params["server"]) % (sizeof kServers / sizeof kServers[0])];
    }
    if (params.isMember("upload_crt_tmp")) {
        params["upload_crt_tmp"] = UploadPath(Pick(params["upload_crt_tmp"]));
    }

    fuzz::ResetPackage();
    WriteUploads();
    const host::Answer answer = host::Invoke(fuzz::FindMethod(name), params);
    // The answer line is what a host prints; it must be one JSON text.
    const std::string line = host::AnswerLine(answer);
    if (!std::holds_alternative<Json::Value>(host::ParseParams(line))) {
        std::fprintf(stderr, "%s %s: the answer line is no JSON object: %s\n", name.api, name.method, line.c_str());
        std::abort();
    }
    // A check or handler that leaves no answer is a fault of the module; only
    // a download whose file cannot be made leaves the answer to the host.
    const bool download = std::string_view(name.method) == "download";
    if (!download && answer.kind == host::Answer::Kind::kError &&
        (answer.code == host::ToInt(host::HostErrorCode::kNoAnswer) ||
         answer.code == host::ToInt(host::HostErrorCode::kNoDownload))) {
        std::fprintf(stderr, "%s %s: no answer: %s\n", name.api, name.method, line.c_str());
        std::abort();
    }
    return 0;
}
