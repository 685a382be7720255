// The text of an errno value for a message.
#pragma once

#include <string>

namespace yelt::common {

// "No such file or directory"; safe to call from any thread.
std::string ErrorText(int error);

}  // namespace yelt::common
