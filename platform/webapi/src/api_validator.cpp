#include "platform/webapi.h"

namespace YELT {

bool APIValidator::IsBelong(const APIParameter<std::string>& parameter, const Json::Value& list) {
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

}  // namespace YELT
