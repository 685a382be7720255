// The pid file of a running job: "<pid> <start time>\n", the start time being
// field 22 of /proc/<pid>/stat, so that a stale file whose pid was reused by
// another process is told apart.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace yelt::servicectl {

struct PidRecord {
    pid_t pid = 0;
    unsigned long long startTime = 0;
};

// nullopt when the file is missing or does not hold a record.
std::optional<PidRecord> ReadPidFile(const std::string& path);

// Writes the file atomically: a temporary file in the same directory, fsync,
// rename, fsync of the directory. Throws JobError.
void WritePidFile(const std::string& path, const PidRecord& record);

// Removes the file; a missing file is not an error. Throws JobError.
void RemovePidFile(const std::string& path);

}  // namespace yelt::servicectl
