// The web API framework as the host of the contract tests uses it: a request
// over a JSON object, a response that keeps what the handler left, and a
// download that delivers into the innermost sink of the thread. The calls a
// module makes are recorded.
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_record.h"
#include "platform/webapi.h"

namespace YELT {

namespace {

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
    T converted = convert(value);
    const bool refused = validator != nullptr && !validator(converted);
    return APIParameter<T>(true, refused, std::move(converted));
}

bool IsText(const Json::Value& v) { return v.type() == Json::stringValue; }
bool IsBoolean(const Json::Value& v) { return v.type() == Json::booleanValue; }
bool IsInteger(const Json::Value& v) {
    if (v.type() == Json::intValue) {
        return v.asInt64() >= INT_MIN && v.asInt64() <= INT_MAX;
    }
    return v.type() == Json::uintValue && v.asUInt64() <= static_cast<Json::UInt64>(INT_MAX);
}
std::string ToText(const Json::Value& v) { return v.asString(); }
bool ToBoolean(const Json::Value& v) { return v.asBool(); }
int ToInteger(const Json::Value& v) { return v.asInt(); }

// A fetch is written with its name and necessity, and with "validator" last
// when it was given one.
std::string FetchCall(const char* fetch, const std::string& name, PARAM_NECESSITY necessity, bool validated) {
    return validated ? fake::Call(fetch, name, static_cast<int>(necessity), "validator")
                     : fake::Call(fetch, name, static_cast<int>(necessity));
}

}  // namespace

struct APIRequest::Impl {
    Json::Value params;
};

APIRequest::APIRequest(const Json::Value& params) : impl_(std::make_unique<Impl>()) {
    impl_->params = params.isObject() ? params : Json::Value(Json::objectValue);
}
APIRequest::~APIRequest() = default;

Json::Value APIRequest::GetParam(const std::string& name, const Json::Value& defaultValue) const {
    fake::record(defaultValue.isNull() ? fake::Call("GetParam", name)
                                       : fake::Call("GetParam", name, defaultValue));
    return impl_->params.isMember(name) ? impl_->params[name] : defaultValue;
}

APIParameter<std::string> APIRequest::GetAndCheckString(const std::string& name, PARAM_NECESSITY necessity,
                                                        bool (*validator)(const std::string&)) const {
    fake::record(FetchCall("GetAndCheckString", name, necessity, validator != nullptr));
    return Fetch<std::string>(impl_->params, name, necessity, validator, IsText, ToText);
}

APIParameter<int> APIRequest::GetAndCheckInt(const std::string& name, PARAM_NECESSITY necessity,
                                             bool (*validator)(const int&)) const {
    fake::record(FetchCall("GetAndCheckInt", name, necessity, validator != nullptr));
    return Fetch<int>(impl_->params, name, necessity, validator, IsInteger, ToInteger);
}

APIParameter<bool> APIRequest::GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                               bool (*validator)(const bool&)) const {
    fake::record(FetchCall("GetAndCheckBool", name, necessity, validator != nullptr));
    return Fetch<bool>(impl_->params, name, necessity, validator, IsBoolean, ToBoolean);
}

const Json::Value& APIRequest::Params() const { return impl_->params; }

struct APIResponse::Impl {
    State state = State::kNone;
    int code = 0;
    Json::Value data;
    bool output = true;
};

APIResponse::APIResponse() : impl_(std::make_unique<Impl>()) {}
APIResponse::~APIResponse() = default;

void APIResponse::SetSuccess(const Json::Value& data) {
    fake::Record("SetSuccess", data);
    impl_->state = State::kSuccess;
    impl_->code = 0;
    impl_->data = data;
}

void APIResponse::SetError(int code, const Json::Value& data) {
    fake::Record("SetError", code, data);
    impl_->state = State::kError;
    impl_->code = code;
    impl_->data = data;
}

void APIResponse::SetEnableOutput(bool enable) {
    fake::Record("SetEnableOutput", enable ? "true" : "false");
    impl_->output = enable;
}

APIResponse::State APIResponse::GetState() const { return impl_->state; }
int APIResponse::ErrorCode() const { return impl_->code; }
const Json::Value& APIResponse::Data() const { return impl_->data; }
bool APIResponse::OutputEnabled() const { return impl_->output; }

bool APIValidator::IsBelong(const APIParameter<std::string>& parameter, const Json::Value& list) {
    fake::record(fake::Call("IsBelong", parameter.IsSet() ? parameter.Get() : std::string("unset"), list));
    if (!parameter.IsSet() || !list.isArray()) {
        return false;
    }
    for (const Json::Value& member : list) {
        if (member.isString() && member.asString() == parameter.Get()) {
            return true;
        }
    }
    return false;
}

Json::Value WebAPIUtil::ParseJson(const std::string& text) {
    fake::Record("ParseJson", text);
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        return Json::Value();
    }
    return value;
}

struct APIDownload::Impl {
    std::vector<std::pair<std::string, std::string>> headers;
};

APIDownload::APIDownload() : impl_(std::make_unique<Impl>()) { fake::Record("APIDownload"); }
APIDownload::~APIDownload() { fake::Record("~APIDownload"); }

void APIDownload::SetHeader(const std::string& name, const std::string& value) {
    fake::Record("SetHeader", name, value);
    impl_->headers.emplace_back(name, value);
}

int APIDownload::Output(const std::string& path) {
    fake::Record("Output", path);
    DownloadSink* sink = DownloadSink::Current();
    std::ifstream in(path, std::ios::binary);
    if (sink == nullptr || !in) {
        return -1;
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return -1;
    }
    sink->Deliver(impl_->headers, path, std::move(body));
    return 0;
}

namespace {
thread_local std::vector<DownloadSink*> tSinks;
}

struct DownloadSink::Impl {
    bool delivered = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string path;
    std::string body;
};

DownloadSink::DownloadSink() : impl_(std::make_unique<Impl>()) { tSinks.push_back(this); }
DownloadSink::~DownloadSink() { std::erase(tSinks, this); }

bool DownloadSink::Delivered() const { return impl_->delivered; }
const std::vector<std::pair<std::string, std::string>>& DownloadSink::Headers() const { return impl_->headers; }
const std::string& DownloadSink::Body() const { return impl_->body; }
const std::string& DownloadSink::Path() const { return impl_->path; }

void DownloadSink::Deliver(std::vector<std::pair<std::string, std::string>> headers, std::string path,
                           std::string body) {
    impl_->delivered = true;
    impl_->headers = std::move(headers);
    impl_->path = std::move(path);
    impl_->body = std::move(body);
}

DownloadSink* DownloadSink::Current() { return tSinks.empty() ? nullptr : tSinks.back(); }

}  // namespace YELT
