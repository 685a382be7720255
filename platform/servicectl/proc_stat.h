// What /proc tells about a process: enough to tell a job's own process from a
// later process that reuses its pid, and a live process from a zombie.
#pragma once

#include <sys/types.h>

#include <optional>

namespace yelt::servicectl {

struct ProcStat {
    char state = '?';                  // field 3
    pid_t processGroup = 0;            // field 5
    unsigned long long startTime = 0;  // field 22, clock ticks after boot
};

// nullopt when there is no such process.
std::optional<ProcStat> ReadProcStat(pid_t pid);

// The process exists, has not exited (no zombie) and started at startTime.
bool IsLiveProcess(pid_t pid, unsigned long long startTime);

// Some process of the group has not exited.
bool GroupHasLiveMember(pid_t processGroup);

}  // namespace yelt::servicectl
