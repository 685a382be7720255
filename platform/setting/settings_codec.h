// The client configuration file's text: one JSON object with a named member
// per setting. Members the store does not know are carried along untouched.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

#include "client_settings.h"

namespace yelt::setting {

struct DecodeResult {
    bool ok = false;
    ClientSettings settings;  // members absent from the file keep the defaults
    Json::Value document;     // the whole object, unknown members included
    std::string cause;        // when not ok: why, for the log line
};

DecodeResult DecodeSettings(std::string_view text);

// The file's text: `document` (an object, or null for none) with the
// settings' members set from `settings`. Stable: members sorted by name,
// two-space indent, UTF-8 kept as it is, one line feed at the end.
std::string EncodeSettings(const ClientSettings& settings, const Json::Value& document);

}  // namespace yelt::setting
