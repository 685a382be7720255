// The web API framework as the host of the contract tests uses it: the calls a
// module makes are recorded, and the framework's own rules on values
// (typed fetches, lists, JSON, downloads and their sinks) decide the results.
#include <string>
#include <utility>
#include <vector>

#include "fake/fake_record.h"
#include "platform/webapi.h"
#include "webapi/webapi_rules.h"

namespace fake = orvanel::test::fake;

namespace YELT {

namespace {

// A fetch is written with its name and necessity, and with "validator" last
// when it was given one.
std::string FetchCall(const char* fetch, const std::string& name, PARAM_NECESSITY necessity, bool validated) {
    // The necessity is logged as its number, so the order of the enum's values shows in the
    // expected log texts.
    return validated ? fake::Call(fetch, name, static_cast<int>(necessity), "validator")
                     : fake::Call(fetch, name, static_cast<int>(necessity));
}

}  // namespace

struct APIRequest::Impl {
    Json::Value params;
};

APIRequest::APIRequest(const Json::Value& params) : impl_(std::make_unique<Impl>()) {
    // Anything but an object becomes an empty object, because isMember in GetParam may not be
    // asked of an array or a plain value.
    impl_->params = params.isObject() ? params : Json::Value(Json::objectValue);
}
APIRequest::~APIRequest() = default;

Json::Value APIRequest::GetParam(const std::string& name, const Json::Value& defaultValue) const {
    // A null default is left out of the log entry, so passing null explicitly looks the same as
    // passing no default.
    fake::record(defaultValue.isNull() ? fake::Call("GetParam", name) : fake::Call("GetParam", name, defaultValue));
    // A name that is present with a null value yields that null, not the default. Asking isMember
    // first also keeps operator[] from adding a missing name to the parameters.
    return impl_->params.isMember(name) ? impl_->params[name] : defaultValue;
}

APIParameter<std::string> APIRequest::GetAndCheckString(const std::string& name, PARAM_NECESSITY necessity,
                                                        bool (*validator)(const std::string&)) const {
    // Logged before the fetch, so the entry is there whatever the rules decide about the value.
    fake::record(FetchCall("GetAndCheckString", name, necessity, validator != nullptr));
    return yelt::webapi::FetchString(impl_->params, name, necessity, validator);
}

APIParameter<int> APIRequest::GetAndCheckInt(const std::string& name, PARAM_NECESSITY necessity,
                                             bool (*validator)(const int&)) const {
    fake::record(FetchCall("GetAndCheckInt", name, necessity, validator != nullptr));
    return yelt::webapi::FetchInt(impl_->params, name, necessity, validator);
}

APIParameter<bool> APIRequest::GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                               bool (*validator)(const bool&)) const {
    fake::record(FetchCall("GetAndCheckBool", name, necessity, validator != nullptr));
    return yelt::webapi::FetchBool(impl_->params, name, necessity, validator);
}

// Not recorded, so reading the parameters here leaves the call log unchanged.
const Json::Value& APIRequest::Params() const { return impl_->params; }

// The state stays kNone until SetSuccess or SetError is called, and output is on unless it is
// switched off.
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
    // The last call wins: after SetError and then SetSuccess, the earlier error code must not
    // remain, and the data is replaced as well.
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
    // Passed as text because a bare bool would go to Arg(int) and be logged as 1 or 0.
    fake::Record("SetEnableOutput", enable ? "true" : "false");
    impl_->output = enable;
}

// These getters write no log entry, so a test can inspect the response without disturbing the
// recorded calls.
APIResponse::State APIResponse::GetState() const { return impl_->state; }
int APIResponse::ErrorCode() const { return impl_->code; }
const Json::Value& APIResponse::Data() const { return impl_->data; }
bool APIResponse::OutputEnabled() const { return impl_->output; }

bool APIValidator::IsBelong(const APIParameter<std::string>& parameter, const Json::Value& list) {
    // Get is called just for a set parameter; an unset one is logged as "unset", while Belongs
    // below receives the parameter itself and decides.
    fake::record(fake::Call("IsBelong", parameter.IsSet() ? parameter.Get() : std::string("unset"), list));
    return yelt::webapi::Belongs(parameter, list);
}

Json::Value WebAPIUtil::ParseJson(const std::string& text) {
    // The raw text is logged before parsing, so malformed input shows up in the log too.
    fake::Record("ParseJson", text);
    return yelt::webapi::ParseJson(text);
}

// Headers gather here across SetHeader calls until Output hands them to Deliver.
struct APIDownload::Impl {
    yelt::webapi::Headers headers;
};

APIDownload::APIDownload() : impl_(std::make_unique<Impl>()) { fake::Record("APIDownload"); }
APIDownload::~APIDownload() { fake::Record("~APIDownload"); }

void APIDownload::SetHeader(const std::string& name, const std::string& value) {
    fake::Record("SetHeader", name, value);
    yelt::webapi::SetHeader(impl_->headers, name, value);
}

int APIDownload::Output(const std::string& path) {
    fake::Record("Output", path);
    // Deliver sees the headers set so far, so SetHeader has to come before Output to count for
    // this delivery.
    return yelt::webapi::Deliver(impl_->headers, path);
}

}  // namespace YELT
