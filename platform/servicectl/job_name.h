// Job names become file names under the package's directories, so only plain
// names are accepted.
#pragma once

#include <string>
#include <string_view>

namespace yelt::servicectl {

// Letters, digits, '.', '_' and '-', not starting with '.', at most 128 bytes.
bool IsSafeJobName(std::string_view name);

// The name as it may appear in a log line: control bytes and non-ASCII bytes
// as \xHH, so that an unsafe name cannot forge log text.
std::string PrintableName(std::string_view name);

}  // namespace yelt::servicectl
