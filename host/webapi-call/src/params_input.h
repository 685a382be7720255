// The parameters of the call: from the command line, a file or standard input.
#pragma once

#include <json/json.h>

#include <variant>

#include "command_line.h"

namespace orvanel::host {

// The parameters that the invocation names, read within the host's bound and
// parsed by the host's one parse; {} when it names none.
std::variant<Json::Value, UsageError> ReadParams(const Invocation& invocation);

}  // namespace orvanel::host
