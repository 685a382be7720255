// Where a job's definition and state live. A job belongs to the package whose
// service/jobs directory defines it; its state lies in that package's var/.
#pragma once

#include <optional>
#include <string>

namespace yelt::servicectl {

inline constexpr const char* kPackagesDir = "/var/packages";

struct JobPaths {
    std::string packageRoot;  // /var/packages/<Package>/target
    bool defined = false;     // the definition file exists
    std::string definition;   // <root>/service/jobs/<job>.job
    std::string runDir;       // <root>/var/run
    std::string logDir;       // <root>/var/log
    std::string pidFile;      // <root>/var/run/<job>.pid
    std::string lockFile;     // <root>/var/run/<job>.lock
    std::string logFile;      // <root>/var/log/<job>.log
};

JobPaths PathsFor(const std::string& packageRoot, const std::string& job);

// The package that defines the job. When no package defines it, the package
// that still holds a pid file for it (a definition removed while its job ran),
// so that the job can be stopped. nullopt when neither exists; throws JobError
// when more than one package claims the job. `job` must be a safe name.
std::optional<JobPaths> LocateJob(const std::string& job);

// Makes the directory and its missing parents (mode 0777 less the umask).
void MakeDirectories(const std::string& path);

}  // namespace yelt::servicectl
