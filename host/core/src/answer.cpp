/*
 * Builds the three kinds of answer a host can give. Each factory sets the kind and the fields that
 * kind uses, and leaves the others as a new Answer has them, so a reader looks at the kind first.
 */
#include "orvanel_host/answer.h"

namespace orvanel::host {

Answer Answer::Success(Json::Value data) {
    Answer answer;
    answer.kind = Kind::kSuccess;
    answer.data = std::move(data);
    return answer;
}

Answer Answer::Error(int code, Json::Value data) {
    Answer answer;
    answer.kind = Kind::kError;
    answer.code = code;
    answer.data = std::move(data);
    return answer;
}

Answer Answer::Download(std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    Answer answer;
    answer.kind = Kind::kDownload;
    answer.headers = std::move(headers);
    answer.body = std::move(body);
    return answer;
}

}  // namespace orvanel::host
