#include "webapi/webapi_rules.h"

#include <strings.h>

#include <memory>
#include <string_view>

#include "common/regular_file.h"

namespace yelt::webapi {

using YELT::APIParameter;
using YELT::DownloadSink;
using YELT::PARAM_NECESSITY;
using YELT::PARAM_REQUIRED;

namespace {

// A download is held in memory whole; larger files are refused.
constexpr std::size_t kDownloadLimit = 16 * 1024 * 1024;

// A JSON null counts as present: it is a value, only of no fetched type.
bool IsString(const Json::Value& value) { return value.type() == Json::stringValue; }

// By type, not isInt(): jsoncpp takes 3.0 for an integer, and true for one too.
bool IsInt(const Json::Value& value) {
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

bool IsBool(const Json::Value& value) { return value.type() == Json::booleanValue; }

template <typename T>
APIParameter<T> Fetch(const Json::Value& params, const std::string& name, PARAM_NECESSITY necessity,
                      bool (*validator)(const T&), bool (*isType)(const Json::Value&),
                      T (*convert)(const Json::Value&)) {
    if (!params.isMember(name)) {
        return APIParameter<T>(false, necessity == PARAM_REQUIRED, T{});
    }
    const Json::Value& value = params[name];
    if (!isType(value)) {
        return APIParameter<T>(true, true, T{});
    }
    T typed = convert(value);
    const bool refused = validator != nullptr && !validator(typed);
    return APIParameter<T>(true, refused, std::move(typed));
}

// A line break in a header would let its text write headers of its own.
bool IsSafeHeaderText(const std::string& text) {
    constexpr std::string_view kBreaks("\r\n\0", 3);
    return text.find_first_of(kBreaks) == std::string::npos;
}

}  // namespace

APIParameter<std::string> FetchString(const Json::Value& params, const std::string& name, PARAM_NECESSITY necessity,
                                      bool (*validator)(const std::string&)) {
    return Fetch<std::string>(params, name, necessity, validator, IsString,
                              [](const Json::Value& value) { return value.asString(); });
}

APIParameter<int> FetchInt(const Json::Value& params, const std::string& name, PARAM_NECESSITY necessity,
                           bool (*validator)(const int&)) {
    return Fetch<int>(params, name, necessity, validator, IsInt,
                      [](const Json::Value& value) { return value.asInt(); });
}

APIParameter<bool> FetchBool(const Json::Value& params, const std::string& name, PARAM_NECESSITY necessity,
                             bool (*validator)(const bool&)) {
    return Fetch<bool>(params, name, necessity, validator, IsBool,
                       [](const Json::Value& value) { return value.asBool(); });
}

bool Belongs(const APIParameter<std::string>& parameter, const Json::Value& list) {
    if (!parameter.IsSet() || parameter.IsInvalid() || !list.isArray()) {
        return false;
    }
    for (const Json::Value& member : list) {
        if (member.isString() && member.asString() == parameter.Get()) {
            return true;
        }
    }
    return false;
}

Json::Value ParseJson(const std::string& text) {
    // jsoncpp reads a NUL byte as the end of the text and would not see what
    // follows it; JSON text never holds one raw.
    if (text.find('\0') != std::string::npos) {
        return Json::Value();
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Strict, but any JSON value may stand at the top, as RFC 8259 allows.
    builder.settings_["strictRoot"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return Json::Value();
        }
    } catch (const Json::Exception&) {
        return Json::Value();
    }
    return value;
}

void SetHeader(Headers& headers, const std::string& name, const std::string& value) {
    for (auto& header : headers) {
        if (::strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

int Deliver(const Headers& headers, const std::string& path) {
    DownloadSink* sink = DownloadSink::Current();
    if (sink == nullptr) {
        return -1;
    }
    for (const auto& [name, value] : headers) {
        if (name.empty() || !IsSafeHeaderText(name) || !IsSafeHeaderText(value)) {
            return -1;
        }
    }
    yelt::common::RegularFile file = yelt::common::ReadRegularFile(path, kDownloadLimit);
    if (!file.Ok()) {
        return -1;
    }
    sink->Deliver(headers, path, std::move(file.content));
    return 0;
}

}  // namespace yelt::webapi
