// The socket on which the appliance's programs write their records: a Unix
// datagram socket that any local program may write to (mode 0666), read
// without blocking.
#pragma once

#include <string>

#include "common/unique_fd.h"

namespace orvanel::client {

// Binds path afresh (an old socket left there is replaced; any other kind
// of file is refused). An invalid descriptor after writing the cause to
// *error.
yelt::common::UniqueFd BindInputSocket(const std::string& path, std::string* error);

}  // namespace orvanel::client
