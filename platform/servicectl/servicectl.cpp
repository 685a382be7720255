// The exported C functions of service control. Each failure is one line in
// the system log naming the job and the cause, and a result of -1.
#include <syslog.h>

#include <exception>
#include <string>

#include "common/log_escape.h"
#include "servicectl/job_control.h"
#include "servicectl/job_error.h"
#include "servicectl/job_name.h"

#include "platform/servicectl.h"

namespace {

using namespace yelt::servicectl;

void LogFailure(const char* action, const char* job, const char* cause) {
    std::string name = job ? PrintableName(job) : "(null)";
    // A cause can quote a job definition file, a user name or a path.
    ::syslog(LOG_ERR, "servicectl: %s of job \"%s\" failed: %s", action, name.c_str(),
             yelt::common::EscapeForLog(cause).c_str());
}

template <typename Action>
int Guarded(const char* action, const char* job, Action run) {
    if (job == nullptr) {
        LogFailure(action, job, "no job name");
        return -1;
    }
    try {
        return run(std::string(job));
    } catch (const std::exception& e) {
        LogFailure(action, job, e.what());
    } catch (...) {
        LogFailure(action, job, "unknown error");
    }
    return -1;
}

}  // namespace

extern "C" int YLIBServicectlIsJobRunning(const char* job, int flags) {
    return Guarded("status", job, [flags](const std::string& name) {
        if (flags != 0) {
            throw JobError("unknown flags " + std::to_string(flags));
        }
        return IsJobRunning(name) ? 1 : 0;
    });
}

extern "C" int YLIBServicectlJobStart(const char* job) {
    return Guarded("start", job, [](const std::string& name) {
        StartJob(name);
        return 0;
    });
}

extern "C" int YLIBServicectlJobStop(const char* job) {
    return Guarded("stop", job, [](const std::string& name) {
        StopJob(name);
        return 0;
    });
}
