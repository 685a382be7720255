#include "file_io.h"

#include <unistd.h>

#include <cerrno>

#include "raise_error.h"

namespace yelt::core {

bool ReplaceFileAtomically(const std::string& path, const fs::ReplaceMode& mode,
                           const std::function<int(int fd)>& fill) {
    const fs::ReplaceResult result = fs::ReplaceFileWith(path, mode, fill);
    if (!result.Ok()) {
        // After a failed directory sync the new content is in place; only its
        // durability across a crash is in doubt, and that is still a failure.
        YELT_CORE_RAISE(result.error);
        return false;
    }
    return true;
}

}  // namespace yelt::core
