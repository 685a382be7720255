// Whether the tests can give files to another owner here.
#pragma once

#include <unistd.h>

#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace yelt::core::testing {

// True where files can be given to another owner: as real root, not as the
// mapped root of a user namespace, where other ids are unmapped.
inline bool CanGiveAwayFiles(const orvanel::test::TempDir& dir) {
    const std::string probe = dir / ".owner-probe";
    orvanel::test::WriteFile(probe, "");
    const bool can = ::chown(probe.c_str(), 1234, 5678) == 0;
    ::unlink(probe.c_str());
    return can;
}

}  // namespace yelt::core::testing
