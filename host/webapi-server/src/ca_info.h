// The uploaded CA certificate as the page shows it: whether one is
// installed, whom it names, who signed it and until when it is valid. Read by
// the server itself with OpenSSL from the installed file; the module is not
// asked.
#pragma once

#include <json/json.h>

#include <chrono>
#include <string>

namespace orvanel::host {

// From this many days before its end, a certificate is said to expire soon.
inline constexpr int kExpirySoonDays = 30;

// {"installed": false} when there is no file;
// {"installed": true, "valid": false, "problem": TEXT} when it holds no
// certificate that OpenSSL reads;
// {"installed": true, "valid": true, "subject": DN, "issuer": DN,
//  "not_before": UTC, "not_after": UTC, "days_left": N, "expired": B,
//  "expires_soon": B} otherwise (DN in the one-line form of RFC 2253, UTC as
// "2026-12-02T09:05:07Z"; days_left whole days from `now`, negative once past).
Json::Value CaInfo(const std::string& path, std::chrono::system_clock::time_point now);

// The same from the PEM text of a file.
Json::Value CaInfoOfPem(const std::string& pem, std::chrono::system_clock::time_point now);

}  // namespace orvanel::host
