/*
 * Describes a certificate file as a JSON object for display. CaInfo reads the file under a size
 * limit and answers by itself when it is missing or unreadable; otherwise its content goes to
 * CaInfoOfPem, which parses and describes it. Here "valid" means only that the certificate could
 * be parsed: its expiry is reported in separate fields, measured from the caller's time.
 */
#include "ca_info.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "common/openssl_owners.h"
#include "common/regular_file.h"
#include "common/utc_text.h"

namespace orvanel::host {

namespace {

// A CA certificate is a few KiB; the upload takes at most 1 MiB.
constexpr std::size_t kCaBytes = 1024 * 1024;

using yelt::common::Asn1TimePtr;
using yelt::common::BioPtr;
using yelt::common::X509Ptr;

// The BIO owns the bytes behind data and does not end them with a NUL, so they are copied by
// length before it is freed. A failure gives empty text.
std::string NameText(const X509_NAME* name) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm tm{};
    return ASN1_TIME_to_tm(time, &tm) == 1 ? yelt::common::UtcText(tm) : std::string();
}

}  // namespace

Json::Value CaInfoOfPem(const std::string& pem, std::chrono::system_clock::time_point now) {
    Json::Value info(Json::objectValue);
    info["installed"] = true;
    // The BIO reads the string in place, so pem has to outlive it.
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr certificate(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        info["valid"] = false;
        info["problem"] = "the file holds no PEM certificate that can be read";
        return info;
    }
    info["valid"] = true;
    info["subject"] = NameText(X509_get_subject_name(certificate.get()));
    info["issuer"] = NameText(X509_get_issuer_name(certificate.get()));
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    info["not_before"] = TimeText(notBefore);
    info["not_after"] = TimeText(notAfter);
    Asn1TimePtr present(ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(now)));
    int days = 0;
    int seconds = 0;
    // If the difference cannot be worked out, the three fields below are left out.
    if (present && ASN1_TIME_diff(&days, &seconds, present.get(), notAfter) == 1) {
        // Whole days, the part of a day left over dropped.
        info["days_left"] = days;
        // Less than a day past the end, days is still 0 and only seconds is negative: one hour
        // late gives 0 and -3600, which is expired with days_left 0. With 29 days and 23 hours
        // left, days is 29 and the certificate expires soon; at 30 it does not yet.
        const bool expired = days < 0 || seconds < 0;
        info["expired"] = expired;
        info["expires_soon"] = !expired && days < kExpirySoonDays;
    }
    return info;
}

Json::Value CaInfo(const std::string& path, std::chrono::system_clock::time_point now) {
    const yelt::common::RegularFile file = yelt::common::ReadRegularFile(path, kCaBytes);
    if (file.status == yelt::common::RegularFile::Status::kMissing) {
        Json::Value info(Json::objectValue);
        info["installed"] = false;
        return info;
    }
    if (!file.Ok()) {
        Json::Value info(Json::objectValue);
        info["installed"] = true;
        info["valid"] = false;
        info["problem"] = "the file cannot be read: " + file.cause;
        return info;
    }
    return CaInfoOfPem(file.content, now);
}

}  // namespace orvanel::host
