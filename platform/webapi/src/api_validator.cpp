/*
 * Passes the membership test for a string parameter on to the shared rule.
 */
#include "platform/webapi.h"
#include "webapi_rules.h"

namespace YELT {

bool APIValidator::IsBelong(const APIParameter<std::string>& parameter, const Json::Value& list) {
    return rules::Belongs(parameter, list);
}

}  // namespace YELT
