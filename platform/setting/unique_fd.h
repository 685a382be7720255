// The platform's descriptor owner, under the name the setting store's tests use.
#pragma once

#include "platform/common/unique_fd.h"

namespace yelt::setting {

using fs::UniqueFd;

}  // namespace yelt::setting
