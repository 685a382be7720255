// Requests over a JSON object of parameters, and the typed fetches.
#include "platform/webapi.h"
#include "webapi/webapi_rules.h"

namespace YELT {

struct APIRequest::Impl {
    Json::Value params;
};

APIRequest::APIRequest(const Json::Value& params) : impl_(std::make_unique<Impl>()) {
    // Any other JSON value, null included, becomes an empty object, so the member lookups below
    // have an object to work on, as jsoncpp demands.
    impl_->params = params.isObject() ? params : Json::Value(Json::objectValue);
}

APIRequest::~APIRequest() = default;

Json::Value APIRequest::GetParam(const std::string& name, const Json::Value& defaultValue) const {
    // The isMember test must come first: params is mutable through impl_ even in this const
    // method, so indexing an absent name would insert a null member. A name that holds null
    // returns that null, not the default.
    return impl_->params.isMember(name) ? impl_->params[name] : defaultValue;
}

APIParameter<std::string> APIRequest::GetAndCheckString(const std::string& name, PARAM_NECESSITY necessity,
                                                        bool (*validator)(const std::string&)) const {
    return yelt::webapi::FetchString(impl_->params, name, necessity, validator);
}

APIParameter<int> APIRequest::GetAndCheckInt(const std::string& name, PARAM_NECESSITY necessity,
                                             bool (*validator)(const int&)) const {
    return yelt::webapi::FetchInt(impl_->params, name, necessity, validator);
}

APIParameter<bool> APIRequest::GetAndCheckBool(const std::string& name, PARAM_NECESSITY necessity,
                                               bool (*validator)(const bool&)) const {
    return yelt::webapi::FetchBool(impl_->params, name, necessity, validator);
}

// Refers into the request, so it must not be used after the request is gone.
const Json::Value& APIRequest::Params() const { return impl_->params; }

}  // namespace YELT
