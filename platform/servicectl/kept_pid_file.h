// The pid file as a status call reads it: what was read is kept, with the
// stamps of the file and of its directory, while both are unchanged. A pid
// file is written by rename and removed by unlink, each of which changes its
// directory's stamp; a rewrite in place changes the file's. A missing file
// is known from its directory's stamp alone, so that its name is not looked
// up again (a file system that keeps no negative entries, tmpfs among them,
// makes that lookup slow).
//
// Starting and stopping read the file itself under the job's lock.
#pragma once

#include <optional>
#include <string>

#include "servicectl/pid_file.h"

namespace yelt::servicectl {

// As ReadPidFile(path); `directory` is the one that holds it.
std::optional<PidRecord> ReadKeptPidFile(const std::string& path, const std::string& directory);

}  // namespace yelt::servicectl
