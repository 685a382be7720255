/*
 * Parses JSON text by handing it to the shared rule.
 */
#include "platform/webapi.h"
#include "webapi/webapi_rules.h"

namespace YELT {

Json::Value WebAPIUtil::ParseJson(const std::string& text) { return yelt::webapi::ParseJson(text); }

}  // namespace YELT
