// Runs a job's program detached: in its own session and process group, not a
// child of the caller, stdin from /dev/null, stdout and stderr appended to the
// job's log file, no descriptor of the caller inherited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "job_definition.h"
#include "run_identity.h"

namespace yelt::servicectl {

// How long the program may take from fork to a successful exec.
inline constexpr std::chrono::milliseconds kExecWait{5000};

// Returns the pid of the job's process once its program has been executed.
// Throws JobError when it could not be (the failing step and errno are passed
// back from the new process).
pid_t LaunchDetached(const JobDefinition& def, const RunIdentity& identity, const std::string& logFile);

}  // namespace yelt::servicectl
