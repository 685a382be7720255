/*
 * Answers whether a string parameter is in a JSON list through the shared rule.
 */
#include "platform/webapi.h"
#include "webapi/webapi_rules.h"

namespace YELT {

bool APIValidator::IsBelong(const APIParameter<std::string>& parameter, const Json::Value& list) {
    return yelt::webapi::Belongs(parameter, list);
}

}  // namespace YELT
