// The client configuration file's text: one JSON object with a named member
// per setting. Members the store does not know are carried along untouched.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "setting/client_settings.h"

namespace yelt::setting {

// The largest file text the store takes: far above any real settings file (a
// few hundred bytes), low enough that a stray file cannot take the web API
// server's memory. The load reads no more than this, and the save writes no
// file that the load would then refuse.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

struct DecodeResult {
    bool ok = false;
    ClientSettings settings;  // members absent from the file keep the defaults
    Json::Value document;     // the whole object, unknown members included
    std::string cause;        // when not ok: why, for the log line
};

// Refuses what the store cannot take as its own file: a text larger than
// kMaxFileBytes, a raw NUL, anything but one JSON object, a known member of
// the wrong type.
DecodeResult DecodeSettings(std::string_view text);

// The file's text: `document` (an object, or null for none) with the
// settings' members set from `settings`. Stable: members sorted by name,
// two-space indent, UTF-8 kept as it is, one line feed at the end.
std::string EncodeSettings(const ClientSettings& settings, const Json::Value& document);

}  // namespace yelt::setting
