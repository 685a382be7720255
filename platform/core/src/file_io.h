// Whole-file reads over descriptors, and the atomic replacement of a file with
// the platform's error recording.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/atomic_file.h"

namespace yelt::core {

// Replaces the file at `path` with what `fill` writes into the descriptor it
// is given (returning 0 or an errno value), with the mode and owner `mode`
// asks for. On failure the error is recorded, the temporary file is removed,
// the old file is left as it was, and false is returned.
bool ReplaceFileAtomically(const std::string& path, const fs::ReplaceMode& mode,
                           const std::function<int(int fd)>& fill);

}  // namespace yelt::core
