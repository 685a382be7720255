// The upload's content check (the first line's UTF-8 test and "CERTIFICATE",
// the byte-order mark strip) and, for a file it takes, the copy, the hash and
// the link, on the arbitrary bytes of an uploaded file, through the host core
// as a server calls the upload. A file the upload takes is installed as it
// was uploaded, less a leading byte-order mark.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "installed_module.h"
#include "orvanel_host/answer_json.h"

namespace {

const std::string kInstalled = std::string(orvanel::fuzz::kPackageRoot) + "/service/conf/client_keys/ca.crt";

[[noreturn]] void Fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "upload: %s: %s\n", what, line.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz::ScratchDir() + "/uploaded.crt";
    static const host::Method upload = fuzz::FindMethod({fuzz::kCaApi, "upload"});

    fuzz::ResetPackage();
    if (!yelt::common::ReplaceFile(path, bytes, yelt::common::ReplaceMode{0644, std::nullopt, {}}).Ok()) {
        Fail("cannot write the uploaded file", path);
    }
    Json::Value params(Json::objectValue);
    params["upload_crt_tmp"] = path;
    const host::Answer answer = host::Invoke(upload, params);
    const std::string line = host::AnswerLine(answer);

    if (answer.kind == host::Answer::Kind::kSuccess) {
        std::string_view expected = bytes;
        if (expected.substr(0, 3) == "\xEF\xBB\xBF") {
            expected.remove_prefix(3);
        }
        yelt::common::RegularFile installed = yelt::common::ReadRegularFile(kInstalled, 1 << 20);
        if (!installed.Ok() || installed.content != expected) {
            Fail("the installed certificate is not the uploaded file", line);
        }
        return 0;
    }
    // A file refused by the check, or that openssl cannot hash, is a bad
    // certificate; the copy and the link fail only on a broken disk.
    if (answer.kind != host::Answer::Kind::kError || answer.code != 5007) {
        Fail("neither success nor 5007", line);
    }
    return 0;
}
