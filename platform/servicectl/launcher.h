// Runs a job's program detached: in its own session and process group, not a
// child of the caller, stdin from /dev/null, stdout and stderr appended to the
// job's log file, no descriptor of the caller inherited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "common/unique_fd.h"
#include "servicectl/job_definition.h"
#include "servicectl/run_identity.h"

namespace yelt::servicectl {

// How long the program may take from fork to a successful exec.
inline constexpr std::chrono::milliseconds kExecWait{5000};

// The job's process, made and ready to execute its program but held back
// until Release(), so that the caller can record it first: a job that runs is
// then always one that the caller recorded. Without the go-ahead (a HeldJob
// that goes unreleased, or a caller that dies at any moment) the process
// exits without executing the program.
class HeldJob {
public:
    HeldJob(HeldJob&&) = default;
    HeldJob& operator=(HeldJob&&) = default;

    // Leads its own session and process group.
    pid_t Pid() const { return pid_; }

    // Lets the process execute the program and waits for the exec. Throws
    // JobError when the exec fails or does not happen within kExecWait of the
    // fork.
    void Release();

private:
    friend HeldJob LaunchHeld(const JobDefinition& def, const RunIdentity& identity, const std::string& logFile);
    HeldJob() = default;

    std::string program_;
    pid_t pid_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    common::UniqueFd reports_;      // read end of the close-on-exec report pipe
    common::UniqueFd goAhead_;      // write end of the pipe that the process waits on
    common::UniqueFd goAheadRead_;  // kept, so that a go-ahead to a dead process is no SIGPIPE for the caller
};

// Makes the job's process and waits until it is ready to execute the program.
// Throws JobError when it could not be (the failing step and errno are passed
// back from the new process).
HeldJob LaunchHeld(const JobDefinition& def, const RunIdentity& identity, const std::string& logFile);

}  // namespace yelt::servicectl
