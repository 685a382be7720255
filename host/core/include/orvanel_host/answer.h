// What the host answers for one call of a module's method.
#pragma once

#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

namespace orvanel::host {

struct Answer {
    enum class Kind { kSuccess, kError, kDownload };

    Kind kind = Kind::kError;
    // Success data, or error data.
    Json::Value data;
    // The error code, for kError.
    int code = 0;
    // The file, for kDownload.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static Answer Success(Json::Value data);
    static Answer Error(int code, Json::Value data = Json::Value());
    static Answer Download(std::vector<std::pair<std::string, std::string>> headers, std::string body);
};

}  // namespace orvanel::host
