// The JSON texts of an answer, one compact line each.
#pragma once

#include <json/json.h>

#include <string>

#include "orvanel_host/answer.h"

namespace orvanel::host {

// {"success":true,"data":...} or {"success":false,"error":{"code":N,"data":...}}.
// For a download: {"success":true,"download":{"headers":[[name,value],...],"size":N}}.
// No line end.
std::string AnswerLine(const Answer& answer);

// A JSON value as compact text, UTF-8 kept as it is.
std::string CompactJson(const Json::Value& value);

}  // namespace orvanel::host
