// The user a job runs as and the environment it starts with.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "servicectl/job_definition.h"

namespace yelt::servicectl {

struct RunIdentity {
    bool switchUser = false;  // false: the job keeps the caller's identity
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name;
    std::string home;
};

// The identity for the definition's "user" when the caller's effective uid is
// `callerUid`. Only root may run a job as another user. Throws JobError.
RunIdentity ResolveIdentity(const std::optional<std::string>& user, uid_t callerUid);

// The job's whole environment: a fixed PATH, HOME, USER and LOGNAME of the
// identity, then the definition's env entries (a later one replaces an earlier
// one of the same name). Nothing of the caller's environment is passed on.
std::vector<std::string> JobEnvironment(const RunIdentity& identity, const std::vector<std::string>& env);

}  // namespace yelt::servicectl
