/*
 * Looks a job's user up in the system's user database and builds the job's environment from the
 * result. ResolveIdentity gets the entry through FindPasswd and asks GroupsOf for the
 * supplementary groups only when the user really has to be switched. JobEnvironment then needs
 * just the name and home of that identity.
 */
#include "servicectl/run_identity.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

#include "servicectl/job_error.h"

namespace yelt::servicectl {

namespace {

constexpr const char* kJobPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct Passwd {
    uid_t uid;
    gid_t gid;
    std::string name;
    std::string home;
};

// getpw*_r with a buffer that grows while the entry does not fit.
template <typename Lookup>
std::optional<Passwd> FindPasswd(Lookup lookup, const std::string& what) {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles from 1024 bytes up to 1 MiB; an entry that does not fit even there
        // ends in the ThrowErrno below.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0) {
            ThrowErrno("cannot look user " + what + " up", rc);
        }
        if (found == nullptr) {
            return std::nullopt;
        }
        // The strings of entry point into buffer, so they are copied before it goes away.
        return Passwd{entry.pw_uid, entry.pw_gid, entry.pw_name, entry.pw_dir};
    }
}

std::vector<gid_t> GroupsOf(const Passwd& pw) {
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(pw.name.c_str(), pw.gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // On failure getgrouplist leaves the needed number in count. A number that is no larger
        // than the vector would make the loop repeat without progress.
        if (count <= static_cast<int>(groups.size()) || count > 65536) {
            throw JobError("cannot list the groups of user " + pw.name);
        }
        groups.resize(static_cast<std::size_t>(count));
    }
}

}  // namespace

RunIdentity ResolveIdentity(const std::optional<std::string>& user, uid_t callerUid) {
    RunIdentity id;
    if (!user) {
        auto pw = FindPasswd(
            [callerUid](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(callerUid, e, b, n, r); },
            std::to_string(callerUid));
        id.uid = callerUid;
        // A uid without an entry can still run jobs: 4242 gets the name "4242" and the home "/".
        // gid and groups stay unset, as switchUser is false.
        id.name = pw ? pw->name : std::to_string(callerUid);
        id.home = pw ? pw->home : "/";
        return id;
    }
    auto pw = FindPasswd(
        [&user](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwnam_r(user->c_str(), e, b, n, r); },
        *user);
    if (!pw) {
        throw JobError("unknown user \"" + *user + "\"");
    }
    id.uid = pw->uid;
    id.gid = pw->gid;
    id.name = pw->name;
    id.home = pw->home;
    // Comes before the root check, so that a caller who is not root may name itself.
    if (pw->uid == callerUid) {
        return id;
    }
    if (callerUid != 0) {
        throw JobError("cannot run as user \"" + *user + "\": the caller is not root");
    }
    id.switchUser = true;
    id.groups = GroupsOf(*pw);
    return id;
}

std::vector<std::string> JobEnvironment(const RunIdentity& identity, const std::vector<std::string>& env) {
    std::vector<std::string> out = {
        std::string("PATH=") + kJobPath,
        "HOME=" + identity.home,
        "USER=" + identity.name,
        "LOGNAME=" + identity.name,
    };
    for (const std::string& entry : env) {
        // The prefix keeps the '=', so "HOME=/srv" replaces "HOME=..." but not "HOMEDIR=...".
        // Entries must hold an '=': without one the prefix is empty and matches everything.
        std::string prefix = entry.substr(0, entry.find('=') + 1);
        std::erase_if(out, [&prefix](const std::string& e) { return e.starts_with(prefix); });
        out.push_back(entry);
    }
    return out;
}

}  // namespace yelt::servicectl
