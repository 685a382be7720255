// Requests over a JSON object of parameters, and the typed fetches.
#include <climits>

#include "platform/webapi.h"

namespace YELT {

struct APIRequest::Impl {
    Json::Value params;
};

namespace {

// A JSON null counts as present: it is a value, only of no fetched type.
bool IsString(const Json::Value& value) { return value.type() == Json::stringValue; }

// By type, not isInt(): jsoncpp takes 3.0 for an integer, and true for one too.
bool IsInt(const Json::Value& value) {
    // The type test shuts out reals and booleans, and isInt() then tests the range: 2147483648 is
    // an integer to jsoncpp but does not fit an int. This keeps the later asInt() from throwing.
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

bool IsBool(const Json::Value& value) { return value.type() == Json::booleanValue; }

// Gives one of three results: absent, present but of the wrong type, or converted and put to the
// validator. T is named by the callers, not deduced, which lets their lambdas convert to the plain
// function pointer.
template <typename T>
APIParameter<T> Fetch(const Json::Value& params, const std::string& name, PARAM_NECESSITY necessity,
                      bool (*validator)(const T&), bool (*isType)(const Json::Value&),
                      T (*convert)(const Json::Value&)) {
    // Absence is settled before indexing, because the const operator[] gives null for a missing
    // name and that would look like a null that was sent.
    if (!params.isMember(name)) {
        return APIParameter<T>(false, necessity == PARAM_REQUIRED, T{});
    }
    const Json::Value& value = params[name];
    if (!isType(value)) {
        // A wrong type is invalid even for an optional parameter, and the caller gets an empty T,
        // such as 0 for an int.
        return APIParameter<T>(true, true, T{});
    }
    T typed = convert(value);
    const bool refused = validator != nullptr && !validator(typed);
    // A refused value is still handed back: 70000 turned down by a port validator is set, invalid
    // and readable.
    return APIParameter<T>(true, refused, std::move(typed));
}

}  // namespace

APIRequest::APIRequest(const Json::Value& params) : impl_(std::make_unique<Impl>()) {
    impl_->params = params.isObject() ? params : Json::Value(Json::objectValue);
}

APIRequest::~APIRequest() = default;

Json::Value APIRequest::GetParam(const std::string& name, const Json::Value& defaultValue) const {
    // Indexing only after isMember keeps this lookup from adding a null member to the stored
    // object.
    return impl_->params.isMember(name) ? impl_->params[name] : defaultValue;
}

APIParameter<std::string> APIRequest::GetAndCheckString(const std::string& name, PARAM_NECESSITY necessity,
                                                        bool (*validator)(const std::string&)) const {
    return Fetch<std::string>(impl_->params, name, necessity, validator, IsString,
                              [](const Json::Value& value) { return value.asString(); });
}

APIParameter<int> APIRequest::GetAndCheckInt(const std::string& name, PARAM_NECESSITY necessity,
                                             bool (*validator)(const int&)) const {
    return Fetch<int>(impl_->params, name, necessity, validator, IsInt,
                      [](const Json::Value& value) { return value.asInt(); });
}

APIParameter<bool> APIRequest::GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                               bool (*validator)(const bool&)) const {
    return Fetch<bool>(impl_->params, name, necessity, validator, IsBool,
                       [](const Json::Value& value) { return value.asBool(); });
}

const Json::Value& APIRequest::Params() const { return impl_->params; }

}  // namespace YELT
