// Start, stop and state of named jobs. Each throws JobError with the cause of
// a failure; the C functions of platform/servicectl.h log it and return < 0.
#pragma once

#include <chrono>
#include <string>

namespace yelt::servicectl {

// A program that exits within this time after its exec has failed to start.
inline constexpr std::chrono::milliseconds kStartWatch{300};
// Time a job is given to end after SIGTERM, then after SIGKILL.
inline constexpr std::chrono::milliseconds kTermWait{5000};
inline constexpr std::chrono::milliseconds kKillWait{2000};

bool IsJobRunning(const std::string& job);
void StartJob(const std::string& job);
void StopJob(const std::string& job);

}  // namespace yelt::servicectl
