/*
 * Checks the parts of service control that need no running job: the definition parser, the job
 * name rules, the choice of identity and the job's environment. The tests call these functions
 * directly and compare results or the text of the JobError. The identity tests read the machine's
 * user database and expect it to have a user nobody with uid 65534.
 */
#include <gtest/gtest.h>

#include "servicectl/job_definition.h"
#include "servicectl/job_error.h"
#include "servicectl/job_name.h"
#include "servicectl/run_identity.h"

namespace {

using namespace yelt::servicectl;

TEST(JobDefinition, ReadsEveryKey) {
    JobDefinition def = ParseJobDefinition(
        "# the client\n"
        "\n"
        "command=/usr/bin/client\n"
        "arg=--config\n"
        "arg=/etc/a b.conf\n"
        "arg=\n"
        "user=nobody\n"
        "workdir=/tmp\n"
        "env=MODE=a=b\n"
        "env=EMPTY=\n");
    EXPECT_EQ(def.command, "/usr/bin/client");
    // Spaces inside a value are kept, and an empty "arg=" is an argument of its own, not a missing
    // one.
    EXPECT_EQ(def.args, (std::vector<std::string>{"--config", "/etc/a b.conf", ""}));
    EXPECT_EQ(def.user, "nobody");
    EXPECT_EQ(def.workdir, "/tmp");
    // Only the first '=' of a line ends the key, so the value of "env=MODE=a=b" is "MODE=a=b".
    EXPECT_EQ(def.env, (std::vector<std::string>{"MODE=a=b", "EMPTY="}));
}

TEST(JobDefinition, DefaultsWithoutOptionalKeys) {
    // The last line needs no newline.
    JobDefinition def = ParseJobDefinition("command=/bin/sleep");
    EXPECT_TRUE(def.args.empty());
    EXPECT_FALSE(def.user.has_value());
    EXPECT_EQ(def.workdir, "/");
}

TEST(JobDefinition, RefusesMalformedText) {
    constexpr struct {
        const char* text;
        // Only a part of the message, searched for with find, so the wording around it may change
        // freely.
        const char* cause;
    } kCases[] = {
        {"", "no \"command\""},
        {"arg=x\n", "no \"command\""},
        {"command=bin/sleep\n", "line 1: \"command\" is not an absolute path"},
        {"command=/bin/a\ncommand=/bin/b\n", "line 2: \"command\" given twice"},
        {"command=/bin/a\nCommand=/bin/b\n", "unknown key \"Command\""},
        {"command=/bin/a\n command=/bin/b\n", "unknown key \" command\""},
        {"command=/bin/a\njunk\n", "line 2: no \"=\""},
        {"command=/bin/a\r\n", "control character"},
        {"command=/bin/a\nworkdir=tmp\n", "\"workdir\" is not an absolute path"},
        {"command=/bin/a\nenv=NOVALUE\n", "\"env\" is not NAME=VALUE"},
        {"command=/bin/a\nenv=1X=y\n", "\"env\" is not NAME=VALUE"},
        {"command=/bin/a\nuser=\n", "empty \"user\""},
        {"command=/bin/a\nuser=a\nuser=b\n", "\"user\" given twice"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        try {
            ParseJobDefinition(c.text);
            // Reached only when the parser did not throw. An exception other than JobError is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const JobError& e) {
            EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
        }
    }
}

TEST(JobName, OnlyPlainFileNames) {
    constexpr struct {
        const char* name;
        bool safe;
    } kCases[] = {
        {"pkg-Orvanel-client", true},
        {"a.b_c-1", true},
        {"", false},
        {".hidden", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a b", false},
        {"x\n", false},
        {"x;y", false},
        {"\xc3\xa9", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSafeJobName(c.name), c.safe);
    }
    // One character repeated 129 times is refused for its length alone, as 'a' itself is allowed.
    EXPECT_FALSE(IsSafeJobName(std::string(129, 'a')));
    // Newline is byte 0x0a and backslash 0x5c. The backslash is escaped too, so that a literal
    // "\x0a" in a name cannot be mistaken for an escaped newline.
    EXPECT_EQ(PrintableName("a\nb\\"), "a\\x0ab\\x5c");
}

TEST(RunIdentity, OnlyRootRunsJobsAsAnotherUser) {
    // uid 4242 stands for a caller that is not root; nobody is another user.
    EXPECT_THROW(ResolveIdentity(std::string("nobody"), 4242), JobError);
    // The caller is root here, so the refusal comes from the failed lookup and not from the
    // permission check.
    EXPECT_THROW(ResolveIdentity(std::string("no-such-user-here"), 0), JobError);

    RunIdentity asRoot = ResolveIdentity(std::string("nobody"), 0);
    EXPECT_TRUE(asRoot.switchUser);
    EXPECT_EQ(asRoot.uid, 65534u);
    EXPECT_FALSE(asRoot.groups.empty());

    // The caller already has nobody's uid, so no switch is needed and root is not required.
    RunIdentity same = ResolveIdentity(std::string("nobody"), 65534);
    EXPECT_FALSE(same.switchUser);
    // This holds whether or not uid 4242 has an entry, because the uid is taken from the caller
    // and not from the database.
    RunIdentity caller = ResolveIdentity(std::nullopt, 4242);
    EXPECT_FALSE(caller.switchUser);
    EXPECT_EQ(caller.uid, 4242u);
}

TEST(RunIdentity, EnvironmentIsFixedAndDefinitionEntriesWin) {
    RunIdentity id;
    id.name = "svc";
    id.home = "/home/svc";
    // HOME=/srv removes the identity's HOME and goes to the end, then MODE=2 does the same to
    // MODE=1. The expected order below follows from that: a replaced entry does not keep its
    // place.
    std::vector<std::string> env = JobEnvironment(id, {"MODE=1", "HOME=/srv", "MODE=2"});
    EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                             "USER=svc", "LOGNAME=svc", "HOME=/srv", "MODE=2"}));
}

}  // namespace
