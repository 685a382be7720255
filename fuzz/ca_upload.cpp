// The upload's content check (the first line's UTF-8 test and "CERTIFICATE",
// the byte-order mark strip) and, for a file it takes, the copy, the hash and
// the link, on the arbitrary bytes of an uploaded file, through the host core
// as a server calls the upload.
//
// The check runs in process and costs a few system calls; a file it takes
// is copied by cp and hashed by openssl, and then linked by ln, which costs
// tens of milliseconds. About a quarter of the inputs pass the check, almost
// all of them no certificate at all, for which the programs' part always
// ends the same way (openssl prints no hash: 5007). So every input the check
// refuses is uploaded, and of those it takes, the ones that OpenSSL reads as
// a certificate (in process, as `openssl x509` reads its input) and one in
// 64 of the rest, picked by a hash of the bytes so that an input's way does
// not hang on the inputs before it. Without that the target runs about 140
// inputs a second, most of its time in cp and openssl.
//
// What holds: a refused file is 5007 and leaves the client's CA directory as
// it was (absent); a file taken is installed as it was uploaded, less a
// leading byte-order mark, or is 5007 when openssl finds no certificate.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "installed_module.h"
#include "orvanel_host/answer_json.h"
#include "platform/ylibc.h"

namespace {

const std::string kClientKeys = std::string(orvanel::fuzz::kPackageRoot) + "/service/conf/client_keys";
const std::string kInstalled = kClientKeys + "/ca.crt";
constexpr std::size_t kUncertifiedShare = 64;

[[noreturn]] void Fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "upload: %s: %s\n", what, line.c_str());
    std::abort();
}

// Whether the upload's check takes the file: its first line, as far as a C
// string reaches, is valid UTF-8 and names a CERTIFICATE.
bool CheckTakes(std::string_view bytes) {
    std::string line(bytes.substr(0, bytes.find('\n') == std::string_view::npos ? bytes.size() : bytes.find('\n') + 1));
    if (line.empty()) {
        return false;
    }
    return YLIBCUnicodeIsUTF8(line.c_str()) != 0 && std::strstr(line.c_str(), "CERTIFICATE") != nullptr;
}

// Whether OpenSSL reads a certificate from the file's bytes as openssl x509
// reads its input (PEM, trusted certificates too).
bool HoldsCertificate(std::string_view bytes) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                  &BIO_free);
    if (!bio) {
        return false;
    }
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    return cert != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz::ScratchDir() + "/uploaded.crt";
    static const host::Method upload = fuzz::FindMethod({fuzz::kCaApi, "upload"});

    const bool taken = CheckTakes(bytes);
    if (taken && !HoldsCertificate(bytes) && std::hash<std::string_view>{}(bytes) % kUncertifiedShare != 0) {
        return 0;
    }

    fuzz::ResetPackage();
    if (!yelt::common::ReplaceFile(path, bytes, yelt::common::ReplaceMode{0644, std::nullopt, {}}).Ok()) {
        Fail("cannot write the uploaded file", path);
    }
    Json::Value params(Json::objectValue);
    params["upload_crt_tmp"] = path;
    const host::Answer answer = host::Invoke(upload, params);
    const std::string line = host::AnswerLine(answer);

    if (!taken) {
        if (answer.kind != host::Answer::Kind::kError || answer.code != 5007) {
            Fail("a file the check refuses is not 5007", line);
        }
        std::error_code error;
        if (std::filesystem::exists(kClientKeys, error)) {
            Fail("a file the check refuses touched the client's CA directory", line);
        }
        return 0;
    }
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
    // A file that openssl cannot hash is a bad certificate; the copy and the
    // link fail only on a broken disk.
    if (answer.kind != host::Answer::Kind::kError || answer.code != 5007) {
        Fail("neither success nor 5007", line);
    }
    return 0;
}
