/*
 * Parses JSON text by handing it to the shared rule.
 */
#include "platform/webapi.h"
#include "webapi_rules.h"

namespace YELT {

Json::Value WebAPIUtil::ParseJson(const std::string& text) { return rules::ParseJson(text); }

}  // namespace YELT
