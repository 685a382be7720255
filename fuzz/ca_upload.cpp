// The upload's content check (the first line's UTF-8 test and "CERTIFICATE",
// the byte-order mark strip) and, for a file it takes, the copy, the hash and
// the link, on the arbitrary bytes of an uploaded file, through the host core
// as a server calls the upload.
//
// The check runs in process and costs a few system calls; a file it takes
// is copied by cp and hashed by openssl, and then linked by ln, each a
// program started from this sanitized process, some 40 ms apiece. About a
// quarter of the inputs pass the check, almost all of them no certificate
// at all, for which the programs' part ends the same way (openssl prints no
// hash: 5007), and most of the rest a certificate whose subject was met
// before. So every input the check refuses is uploaded, and of those it
// takes only the ones whose bytes the programs would judge anew
// (ProgramsJudge). Uploading them all, the target ran about 140 inputs a
// second, most of its time in cp and openssl.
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
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/atomic_file.h"
#include "common/openssl_owners.h"
#include "common/regular_file.h"
#include "installed_module.h"
#include "orvanel_host/answer_json.h"
#include "platform/ylibc.h"

namespace {

const std::string kClientKeys = std::string(orvanel::fuzz::kPackageRoot) + "/service/conf/client_keys";
const std::string kInstalled = kClientKeys + "/ca.crt";
constexpr std::size_t kUncertifiedShare = 64;
// Subjects kept in mind; past it the target forgets them all at once.
constexpr std::size_t kSeenBound = 100000;

[[noreturn]] void Fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "upload: %s: %s\n", what, line.c_str());
    std::abort();
}

// Whether the upload's check takes the file: its first line, as far as a C
// string reaches, is valid UTF-8 and names a CERTIFICATE.
bool CheckTakes(std::string_view bytes) {
    const std::size_t end = bytes.find('\n');
    const std::string line(bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1));
    if (line.empty()) {
        return false;
    }
    return YLIBCUnicodeIsUTF8(line.c_str()) != 0 && std::strstr(line.c_str(), "CERTIFICATE") != nullptr;
}

// The subject-name hash that openssl x509 -hash prints of the certificate
// it reads from the file's bytes (PEM, trusted certificates too); nothing
// when it reads none.
std::optional<unsigned long> SubjectHashOf(std::string_view bytes) {
    const yelt::common::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) {
        return std::nullopt;
    }
    const yelt::common::X509Ptr cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        return std::nullopt;
    }
    return X509_subject_name_hash(cert.get());
}

// Whether the programs run on a file the check takes. Of its bytes they
// judge one thing, the certificate's subject-name hash that openssl prints
// and ln names the link by; the copy carries the bytes whatever they are. So
// a hash is uploaded the first time this run meets it (with and without a
// byte-order mark), and a file without a certificate in one case of
// kUncertifiedShare, picked by a hash of its bytes. An input alone is always
// uploaded when it holds a certificate, so that a failure found reproduces
// from its file.
bool ProgramsJudge(std::string_view bytes) {
    static std::set<std::pair<bool, unsigned long>> seen;
    const std::optional<unsigned long> hash = SubjectHashOf(bytes);
    if (!hash) {
        return std::hash<std::string_view>{}(bytes) % kUncertifiedShare == 0;
    }
    if (seen.size() >= kSeenBound) {
        seen.clear();
    }
    return seen.insert({bytes.substr(0, 3) == "\xEF\xBB\xBF", *hash}).second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz::ScratchDir() + "/uploaded.crt";
    static const host::Method upload = fuzz::FindMethod({fuzz::kCaApi, "upload"});

    const bool taken = CheckTakes(bytes);
    if (taken && !ProgramsJudge(bytes)) {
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
