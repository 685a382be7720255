#include "params_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/read_all.h"
#include "common/unique_fd.h"
#include "orvanel_host/params.h"

namespace orvanel::host {

namespace {

// Reads the whole file, or standard input for "-", up to the host's bound;
// 0, EFBIG past the bound, or the errno value of the failed open or read.
int ReadText(const std::string& file, std::string& text) {
    yelt::common::UniqueFd owned;
    int fd = STDIN_FILENO;
    if (file != "-") {
        owned.Reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!owned.Valid()) {
            return errno;
        }
        fd = owned.Get();
    }
    return yelt::common::ReadAll(fd, kParamsMaxBytes, text);
}

// The refusal names where the text came from.
std::variant<Json::Value, UsageError> Parse(const std::string& subject, std::string_view text) {
    auto parsed = ParseParams(text);
    if (auto* bad = std::get_if<ParamsError>(&parsed)) {
        return UsageError{subject + " " + bad->problem};
    }
    return std::get<Json::Value>(std::move(parsed));
}

}  // namespace

std::variant<Json::Value, UsageError> ReadParams(const Invocation& invocation) {
    if (invocation.paramsText) {
        return Parse("PARAMS_JSON", *invocation.paramsText);
    }
    if (!invocation.paramsFile) {
        return Json::Value(Json::objectValue);
    }
    const std::string& file = *invocation.paramsFile;
    const std::string subject = file == "-" ? "standard input" : file;
    std::string text;
    const int error = ReadText(file, text);
    if (error == EFBIG) {
        return UsageError{subject + " " + ParamsTooLarge().problem};
    }
    if (error != 0) {
        return UsageError{"cannot read " + subject + ": " + std::strerror(error)};
    }
    return Parse(subject, text);
}

}  // namespace orvanel::host
