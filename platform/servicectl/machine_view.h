// Whether a path of this process is the machine's own: the file that PID 1
// (systemd, when it is) reaches at the same path.
#pragma once

#include <string>

namespace yelt::servicectl {

// Whether PID 1 reaches the same file at `path` as this process does, by the
// two mount tables: not so in a private mount namespace whose package root is
// a tmpfs (the tests' sandbox) or a directory bound there (--root).
//
// The answer for a path is kept and given again until either mount table
// changes (see MountWatch), so that a repeated question reads neither table;
// a mount or unmount in either namespace takes effect at the next question.
// Where a table cannot be watched, both are read for every question.
// Thread-safe.
bool MachineSeesSameFile(const std::string& path);

}  // namespace yelt::servicectl
