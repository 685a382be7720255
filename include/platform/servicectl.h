// Service control: supervision of the named jobs of the packages.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero when the job runs. flags reserved (0). < 0 on failure.
int YLIBServicectlIsJobRunning(const char* job, int flags);
// Starts the job from its job definition; 0 also when it already runs. < 0
// when it cannot be started or exits at once.
int YLIBServicectlJobStart(const char* job);
// Stops the job: SIGTERM, a bounded wait, then SIGKILL. 0 also when it does
// not run. < 0 on failure.
int YLIBServicectlJobStop(const char* job);

#ifdef __cplusplus
}
#endif
