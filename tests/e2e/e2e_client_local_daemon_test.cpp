// The machine's own syslog daemon feeding the client service: a private
// rsyslogd or syslog-ng, beside the machine's logger, with its own input
// socket, pid file and configuration, the configuration being that input
// and the example file that the package installs, word for word. A record
// that logger writes to the daemon's input arrives at the remote receiver
// through the service with this machine's host name, its application,
// severity, facility and text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "e2e/client_service_fixture.h"
#include "e2e/installed_package.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/rsyslog_receiver.h"
#include "support/run_program.h"
#include "support/syslog_ng_receiver.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;
using namespace std::chrono_literals;

// Where scripts/deps unpacked Debian's syslog-ng-core.
const fs::path kSyslogNgRoot = ORVANEL_SYSLOG_NG_ROOT;
const fs::path kExamples = kPackageRoot / "service/examples";
constexpr auto kDaemonStart = 10s;

// The daemon's own input, in place of the machine's /dev/log (rsyslog's
// system socket is turned off), then the example's text.
std::string RsyslogConfig(const fs::path& dir, const fs::path& input, const std::string& example) {
    fs::create_directories(dir / "work");
    return "global(workDirectory=" + QuotedPath(dir / "work") + ")\n" +
           "module(load=\"imuxsock\" SysSock.Use=\"off\")\n" + "input(type=\"imuxsock\" Socket=" + QuotedPath(input) +
           ")\n" + example;
}

std::vector<std::string> RsyslogCommand(const fs::path& dir, const fs::path& conf) {
    return {"/usr/sbin/rsyslogd", "-n", "-f", conf.string(), "-i", (dir / "rsyslogd.pid").string()};
}

// Debian's syslog-ng.conf names its system source s_src, which the example
// reads: here s_src is the daemon's own input.
std::string SyslogNgConfig(const fs::path&, const fs::path& input, const std::string& example) {
    return "@version: " + SyslogNgVersion(kSyslogNgRoot) +
           "\n"
           // No name lookups, which the tests' sandbox answers with nothing.
           "options { use-dns(no); dns-cache(no); };\n"
           "source s_src { unix-dgram(" +
           QuotedPath(input) + "); };\n" + example;
}

std::vector<std::string> SyslogNgDaemonCommand(const fs::path& dir, const fs::path& conf) {
    return SyslogNgCommand(kSyslogNgRoot, conf, dir);
}

struct LocalDaemon {
    const char* name;
    const char* example;  // under the package's service/examples
    std::string (*config)(const fs::path& dir, const fs::path& input, const std::string& example);
    std::vector<std::string> (*command)(const fs::path& dir, const fs::path& conf);
};

const LocalDaemon kDaemons[] = {
    {"rsyslog", "rsyslog-orvanel.conf", RsyslogConfig, RsyslogCommand},
    {"syslog-ng", "syslog-ng-orvanel.conf", SyslogNgConfig, SyslogNgDaemonCommand},
};

// What a local program logs, and what the receiver should find of it.
struct LoggedRecord {
    std::vector<std::string> flags;
    const char* program;
    const char* level;
    const char* facility;
    const char* text;  // after the token
};

const LoggedRecord kLogged[] = {
    {{"-t", "Norvel", "-p", "local4.warning"}, "Norvel", "warning", "local4", "from Norvel"},
    {{"-i", "-t", "PQZ", "-p", "daemon.err"}, "PQZ", "err", "daemon", "with a PID"},
    {{"-t", "app.d-1", "-p", "user.info"}, "app.d-1", "info", "user", "key: value [x] 100%"},
    {{"-t", "kern2", "-p", "auth.crit"}, "kern2", "crit", "auth", "Grüße, naïve café"},
};

// The daemon runs once its input socket is there.
ChildProcess StartDaemon(const LocalDaemon& daemon, const fs::path& dir, const fs::path& input) {
    const fs::path conf = dir / "daemon.conf";
    WriteFile(conf, daemon.config(dir, input, ReadFile(kExamples / daemon.example)));
    const fs::path said = dir / "daemon.out";
    const yelt::common::UniqueFd output(::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!output.Valid()) {
        throw std::runtime_error("cannot open " + said.string());
    }
    ChildProcess process(daemon.command(dir, conf), {-1, output.Get(), output.Get()});
    const auto deadline = std::chrono::steady_clock::now() + kDaemonStart;
    while (!Exists(input)) {
        if (!process.Running() || std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(std::string(daemon.name) + " did not come up: " + TryReadFile(said).value_or(""));
        }
        std::this_thread::sleep_for(50ms);
    }
    return process;
}

std::string LogTo(const fs::path& socket, const std::vector<std::string>& flags, const std::string& text) {
    std::vector<std::string> argv{"/usr/bin/logger", "-u", socket.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(text);
    const ProgramResult result = RunProgram(argv, 10s);
    return result.status == 0 ? "" : Describe(argv, result);
}

class ClientLocalDaemonTest : public ClientServiceFixture {};

TEST_F(ClientLocalDaemonTest, RecordsLoggedToTheDaemonArriveWithTheirFields) {
    ASSERT_TRUE(fs::exists(kSyslogNgRoot / "usr/sbin/syslog-ng"))
        << "syslog-ng is not unpacked in " << kSyslogNgRoot << ": run `sh scripts/deps` as root";
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "ietf"));
    for (const LocalDaemon& daemon : kDaemons) {
        SCOPED_TRACE(daemon.name);
        TempDir daemonDir;
        const fs::path input = daemonDir.Path() / "in.sock";
        ChildProcess process = StartDaemon(daemon, daemonDir.Path(), input);

        const std::string token = std::string("through-") + daemon.name;
        for (const LoggedRecord& logged : kLogged) {
            ASSERT_EQ(LogTo(input, logged.flags, token + " " + logged.text), "");
        }
        const std::vector<ReceivedFields> got = receiver.WaitForCount(token, std::size(kLogged), kArrival);
        ASSERT_EQ(got.size(), std::size(kLogged))
            << ReadLog() << TryReadFile(daemonDir.Path() / "daemon.out").value_or("");
        for (const LoggedRecord& logged : kLogged) {
            SCOPED_TRACE(logged.program);
            const ReceivedFields* found = nullptr;
            for (const ReceivedFields& line : got) {
                if (line.appName == logged.program) {
                    found = &line;
                }
            }
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->host, HostName());
            EXPECT_EQ(found->severity, logged.level);
            EXPECT_EQ(found->facility, logged.facility);
            EXPECT_EQ(found->msg, token + " " + logged.text);
        }
    }
}

}  // namespace
