// The server's views for the admin page (the client's status, the log, the
// CA) and the notes beside a failed call (why a test message did not go
// out, why the client service would not start), against a real
// webapi-server process with the package's own module.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ca_info.h"
#include "common/version_option.h"
#include "platform/yelt_syslog_setting.h"
#include "server_test.h"
#include "support/child_process.h"
#include "support/net_probe.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the server's status, log and CA views and the failure headers of its test and set calls
// over HTTP. The fixture clears the package's files; a test then starts a server, brings the files
// into the state it wants, sends requests and compares status, headers and JSON. The
// configuration, status file, pid file, client log and CA are the state shared with the server, so
// they must be in place before the request that reads them. Tables pair inputs with expected
// answers. The last test calls the certificate reader directly, without a server.
const fs::path kStatusFile = kPackageRoot / "var/run/client.status";
const fs::path kJobPid = kPackageRoot / "var/run/pkg-Orvanel-client.pid";
const fs::path kClientLog = kPackageRoot / "var/log/pkg-Orvanel-client.log";

// Sends just the headers it is given, so the caller decides on the cookie and can add an Origin as
// another site's page would.
HttpResponse Get(int port, const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers) {
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    request.headers = headers;
    request.withLength = false;
    return Send(port, request);
}

// SetUp starts no server: a test calls StartServerWithModules itself, and only then can View be
// used, which needs the port and the session's cookie.
class ViewsTest : public ServerTest {
protected:
    void SetUp() override {
        // fs::remove takes a missing file as no error, so a fresh package passes too. Files left
        // by the test before would otherwise decide what the next one reads, such as a CA where
        // none is expected.
        fs::remove(kClientConf);
        fs::remove(kStatusFile);
        fs::remove(kJobPid);
        fs::remove(kClientLog);
        fs::remove(kClientCa);
    }
    void TearDown() override {
        // A client service that a save started must not outlive the test.
        CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
    }

    // GET of a view with the session's cookie (and no token).
    Json::Value View(const std::string& name) {
        HttpResponse response = Get(Port(), "/webapi/client/" + name, {{"Cookie", session_.cookie}});
        // These checks do not end the test: after a wrong status the body is still parsed, and the
        // failure text shows it.
        EXPECT_EQ(response.status, 200) << response.body;
        Json::Value answer = ParseJson(response.body);
        EXPECT_TRUE(answer["success"].asBool()) << response.body;
        return answer["data"];
    }
};

// --- The client's status ---

void SaveService(bool on) {
    YeltSyslogSetting setting;
    setting.ServiceSet(on ? 1 : 0);
    // A fatal check in a helper returns from the helper alone, so after a failed save the calling
    // test still goes on.
    ASSERT_GE(setting.SettingSave(kClientConf.string()), 0);
}

// The pid file of a job that runs: a process of the test's, with the start
// time that service control records.
void RecordJob(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces or a ')', so the split starts from the last
    // one. Adding 2 skips the ')' and the space: in "812 (sleep) S 1 ..." the fields begin at "S",
    // which is field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Field 22 of the line, the 20th after the name.
    for (int i = 0; i < 20; ++i) {
        // Each read replaces the one before, so after the loop the variable holds the 20th: the
        // start time, in clock ticks since boot.
        fields >> field;
    }
    // The start time tells this process from a later one that is given the same pid.
    WriteFile(kJobPid, std::to_string(pid) + " " + field + "\n");
}

// One combination of the saved switch, a live job and a status file, with the state name the view
// must give for it.
struct StateCase {
    const char* name;
    bool enabled;
    bool running;
    // The status file's "connected", or none written.
    std::optional<bool> connected;
    // Its age, as its modification time tells.
    std::chrono::seconds age;
    const char* state;
};

// The rows show the order of the decision. Without a job the switch alone chooses between "off"
// and "stopped", whatever status is left. With a job, a missing status or one from before its
// start means "starting"; a fresh one gives "retrying" or "delivering" by its connected flag.
const StateCase kStateCases[] = {
    {"forwarding switched off", false, false, std::nullopt, 0s, "off"},
    {"switched off, a status of an earlier run left", false, false, true, 600s, "off"},
    {"switched on, and the job ended", true, false, true, 0s, "stopped"},
    {"running, no status of its own yet", true, true, std::nullopt, 0s, "starting"},
    {"running, the status an earlier run left", true, true, true, 600s, "starting"},
    {"running without a connection", true, true, false, 0s, "retrying"},
    {"running and connected", true, true, true, 0s, "delivering"},
};

TEST_F(ViewsTest, EachStateOfTheClientServiceHasItsOwnName) {
    StartServerWithModules({kModule.string()});
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.name);
        SaveService(c.enabled);
        std::optional<ChildProcess> job;
        // The server stays up through the loop, so the pid file and the status file of the case
        // before must go first, or a case without them would inherit its state.
        fs::remove(kJobPid);
        if (c.running) {
            // A real process is needed, since its start time is read from /proc. It sleeps for 120
            // seconds so that it still runs when the view is asked.
            job.emplace(std::vector<std::string>{"/bin/sleep", "120"});
            RecordJob(job->Pid());
        }
        fs::remove(kStatusFile);
        if (c.connected) {
            // The raw strings use the delimiter j because the cause ends in a parenthesis followed
            // by a quote, which would close a plain raw string early.
            WriteFile(kStatusFile, std::string(R"({"connected":)") + (*c.connected ? "true" : "false") +
                                       R"j(,"sent":7,"last_delivered":null,"last_failure":{"stage":"connect",)j"
                                       R"j("cause":"refused (Connection refused)","time":"2026-12-02T09:05:07Z"}})j");
            // Set after the write, which would itself move the time to now. An age of 600s puts
            // the file before the start of the job just made, so the status counts as an earlier
            // run's; 0s puts it after.
            fs::last_write_time(kStatusFile, fs::file_time_type::clock::now() - c.age);
        }
        WriteFile(kClientLog, "2026-12-02T09:05:06Z orvanel-client: stopped by Killed\n");
        const Json::Value data = View("status");
        EXPECT_EQ(data["state"].asString(), c.state) << data;
        EXPECT_EQ(data["enabled"].asBool(), c.enabled);
        EXPECT_EQ(data["running"].asBool(), c.running);
        // The status is handed on whenever the file exists, even where the state disregards it, as
        // in the row that is "off" with a status 600 seconds old.
        EXPECT_EQ(data["status"].isObject(), c.connected.has_value()) << data;
        if (c.connected) {
            EXPECT_EQ(data["status"]["sent"].asInt(), 7);
            EXPECT_EQ(data["status"]["last_failure"]["stage"].asString(), "connect");
        }
        // The log has the same line in every case, but its last line is checked only for
        // "stopped", where it tells why the job ended.
        if (std::string(c.state) == "stopped") {
            EXPECT_EQ(data["last_line"].asString(), "2026-12-02T09:05:06Z orvanel-client: stopped by Killed");
        }
        EXPECT_EQ(data["version"].asString(), yelt::common::PackageVersion());
        fs::remove(kJobPid);
    }
}

struct AccessCase {
    const char* name;
    const char* method;
    bool cookie;
    int status;
};

constexpr AccessCase kAccessCases[] = {
    {"GET with the cookie and no token", "GET", true, 200},
    {"HEAD with the cookie", "HEAD", true, 200},
    {"GET without a session", "GET", false, 401},
    {"POST", "POST", true, 405},
};

// Runs the four access cases against each of the three views, twelve requests to one server.
TEST_F(ViewsTest, AViewNeedsASessionAndNoTokenAndTakesGetOnly) {
    StartServerWithModules({kModule.string()});
    for (const char* view : {"status", "log", "ca"}) {
        for (const AccessCase& c : kAccessCases) {
            SCOPED_TRACE(std::string(view) + ": " + c.name);
            HttpRequest request;
            request.method = c.method;
            request.path = std::string("/webapi/client/") + view;
            request.withLength = request.method == "POST";
            if (c.cookie) {
                // No token goes with the cookie, so a 200 shows that the session alone is enough
                // to read a view.
                request.headers.emplace_back("Cookie", session_.cookie);
            }
            const HttpResponse response = Send(Port(), request);
            EXPECT_EQ(response.status, c.status) << response.body;
            if (c.status == 405) {
                EXPECT_EQ(response.Header("Allow"), "GET, HEAD");
            }
            if (c.status == 200) {
                EXPECT_EQ(response.Header("Cache-Control"), "no-store");
            }
        }
    }
    // Another site's page is refused as for every call.
    HttpResponse foreign =
        Get(Port(), "/webapi/client/status", {{"Cookie", session_.cookie}, {"Origin", "http://evil.example"}});
    // The cookie is valid here, so the refusal comes from the Origin: 403, not the 401 of a
    // request without a session.
    EXPECT_EQ(foreign.status, 403);
}

// --- Why a test message did not go out ---

struct SendFailureCase {
    const char* name;
    std::string server;
    // The port: a refusing one when 0 is not asked for.
    std::optional<int> port;
    const char* protocol;
    const char* stage;
    const char* cause;  // the start of the cause
    // A parameter that the request leaves out, which the module then takes
    // as empty (the server) or 0 (the port).
    const char* leftOut = nullptr;
};

// The answer's body is the same for each failure, so the two headers alone tell the stage and the
// cause. The cases share one server, so a note left over from the case before would show up as a
// wrong stage or cause.
TEST_F(ViewsTest, AFailedTestSaysBesideTheAnswerWhereTheSenderFailed) {
    StartServerWithModules({kModule.string()});
    const ClosedTcpPort closed;
    // Built inside the test because the 1100-character server text is made at run time.
    const std::vector<SendFailureCase> cases = {
        {"a closed TCP port", "127.0.0.1", std::nullopt, "tcp", "connect", "refused"},
        {"port 0", "127.0.0.1", 0, "udp", "setup", "port 0 outside 1 to 65535"},
        {"a name that does not resolve, given as an address", "no-such-host.invalid", std::nullopt, "tcp", "resolve",
         "name does not resolve"},
        {"a server text that could pass for a line's stage", "x failed at send: y", std::nullopt, "tcp", "resolve",
         "name does not resolve"},
        {"no port given", "127.0.0.1", std::nullopt, "udp", "setup", "port 0 outside 1 to 65535", "port"},
        {"no server given", "", std::nullopt, "tcp", "setup", "no server given", "server"},
        {"a server text longer than a line of the system log", std::string(1100, 'a') + ".invalid", std::nullopt, "tcp",
         "resolve", "name does not resolve"},
    };
    for (const SendFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value params(Json::objectValue);
        params["enable"] = true;
        params["server"] = c.server;
        // An empty optional takes the refusing port, while an optional holding 0 stays 0; that
        // keeps the "port 0" case apart from those that do not care about the port.
        params["port"] = c.port.value_or(closed.Port());
        params["protocol"] = c.protocol;
        params["ssl"] = false;
        params["format"] = "bsd";
        // With "ip" the text reaches the sender unresolved, so a bad name fails there at
        // "resolve". The call after the loop uses "name" and fails earlier.
        params["server_type"] = "ip";
        if (c.leftOut != nullptr) {
            // Removed after the whole object is filled, so the request lacks the key itself rather
            // than carrying an empty value.
            params.removeMember(c.leftOut);
        }
        const HttpResponse response = CallJson(Port(), session_, kClientApi, "test", Json::FastWriter().write(params));
        // The module's answer as it is.
        EXPECT_EQ(response.body, R"({"success":false,"error":{"code":5005,"data":null}})");
        EXPECT_EQ(response.Header("X-Send-Failure-Stage"), c.stage);
        // rfind from position 0 is a prefix test: the cause may go on with details, as in "refused
        // (Connection refused)".
        EXPECT_EQ(response.Header("X-Send-Failure-Cause").rfind(c.cause, 0), 0u)
            << response.Header("X-Send-Failure-Cause");
    }
    // A test that fails before the sender is reached (a name that the
    // module's own look-up does not find) has no note: the failure of the
    // call before it, made on the same thread, is not taken for its own.
    const HttpResponse unlooked =
        CallJson(Port(), session_, kClientApi, "test",
                 R"({"enable":true,"server":"no-such-host.invalid","port":514,"protocol":"tcp","ssl":false,)"
                 R"("format":"bsd","server_type":"name"})");
    EXPECT_EQ(unlooked.body, R"({"success":false,"error":{"code":5005,"data":null}})");
    // An empty text stands for an absent header here.
    EXPECT_EQ(unlooked.Header("X-Send-Failure-Stage"), "");
    EXPECT_EQ(unlooked.Header("X-Send-Failure-Cause"), "");
    // Nor has a test that goes out.
    LoopbackListeners listeners;
    // Sent last, after a run of failures on the same server, so a note kept from one of them would
    // appear beside this success.
    const HttpResponse sent =
        CallJson(Port(), session_, kClientApi, "test",
                 R"({"enable":true,"server":"127.0.0.1","port":)" + std::to_string(listeners.TcpPort()) +
                     R"(,"protocol":"tcp","ssl":false,"format":"bsd","server_type":"ip"})");
    EXPECT_EQ(sent.body, R"({"success":true,"data":null})");
    EXPECT_EQ(sent.Header("X-Send-Failure-Stage"), "");
}

// --- Why a save did not start the client ---

struct RefusedSaveCase {
    const char* name;
    // Members of a JSON object without the braces; the test puts them behind the fixed members and
    // closes the object.
    const char* params;
    const char* reason;  // the start of the client's own
};

constexpr RefusedSaveCase kRefusedSaves[] = {
    {"no server", R"("server":"","port":514,"level_filter":"")", "not started: no server given"},
    {"port 0", R"("server":"127.0.0.1","port":0,"level_filter":"")", "not started: port 0 outside 1 to 65535"},
    {"a level filter of no severity names", R"("server":"127.0.0.1","port":514,"level_filter":"error")",
     "not started: the level filter \"error\" is not a list of severity names"},
};

// The reason is written to the client's log and comes back in a header, while the body has just
// the code 5002.
TEST_F(ViewsTest, ASaveThatTheClientRefusesCarriesTheClientsOwnReason) {
    StartServerWithModules({kModule.string()});
    // An older refusal in the log is not this save's.
    WriteFile(kClientLog, "2026-12-02T09:05:06Z orvanel-client: not started: an older reason\n");
    for (const RefusedSaveCase& c : kRefusedSaves) {
        SCOPED_TRACE(c.name);
        const HttpResponse response =
            CallJson(Port(), session_, kClientApi, "set",
                     std::string(R"({"enable":true,"protocol":"udp","ssl":false,"format":"bsd",)"
                                 R"("app_filter":{},)") +
                         c.params + "}");
        EXPECT_EQ(response.body, R"({"success":false,"error":{"code":5002,"data":null}})");
        const std::string reason = response.Header("X-Client-Start-Refusal");
        // The text starts at "not started", without the time and program name that precede it in
        // the log. Neighbouring cases expect different reasons, so one left by the previous save
        // fails here too.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        EXPECT_EQ(reason.find("an older reason"), std::string::npos);
    }
}

// --- The log view ---

TEST_F(ViewsTest, TheLogViewShowsTheSendersAndTheClientsLinesNewestFirst) {
    StartServerWithModules({kModule.string()});
    // The 2020 times place these lines behind whatever the server logs during the test. The last
    // one has no newline, as if caught in the middle of a write, and must not be shown. The space
    // after \x1b matters: an "e" directly behind it would be read as another hex digit.
    WriteFile(kClientLog,
              "2020-01-01T00:00:01Z orvanel-client: TCP to 127.0.0.1 port 9 failed at connect: refused\n"
              "2020-01-01T00:00:02Z orvanel-client: TCP to 127.0.0.1 port 9: connected again\n"
              "2020-01-01T00:00:03Z orvanel-client: a text with an \x1b escape\n"
              "a line being writ");
    const ClosedTcpPort closed;
    // Its answer is not looked at; the call is made for the failure line that the sender logs.
    CallJson(Port(), session_, kClientApi, "test",
             R"({"enable":true,"server":"127.0.0.1","port":)" + std::to_string(closed.Port()) +
                 R"(,"protocol":"tcp","ssl":false,"format":"bsd","server_type":"ip"})");
    const Json::Value lines = View("log")["lines"];
    ASSERT_TRUE(lines.isArray());
    // Three finished client lines and at least one from the sender.
    ASSERT_GE(lines.size(), 4u) << lines;
    // The test's failure is the newest: its lines come first.
    const std::string sender =
        "syslog sender: TCP to 127.0.0.1 port " + std::to_string(closed.Port()) + " failed at connect: refused";
    bool senderSeen = false;
    // Sorts after a time of any four-digit year, so the first line passes the comparison.
    std::string previous = "9999";
    std::vector<std::string> client;
    for (const Json::Value& line : lines) {
        const std::string time = line["time"].asString();
        EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << line;
        // Times of this fixed width sort as text in the order of time. Equal ones are allowed,
        // since several lines can fall within one second.
        EXPECT_LE(time, previous) << "not newest first: " << lines;
        previous = time;
        if (line["source"] == "server" && line["text"].asString().rfind(sender, 0) == 0) {
            senderSeen = true;
        }
        if (line["source"] == "client") {
            client.push_back(line["text"].asString());
        }
        EXPECT_EQ(line["text"].asString().find("access: "), std::string::npos) << "access lines are left out";
    }
    EXPECT_TRUE(senderSeen) << lines;
    // The whole list is compared, so an extra line fails too. The escape byte comes back as the
    // four visible characters \x1b, and the unfinished line is absent.
    EXPECT_EQ(client, (std::vector<std::string>{
                          "orvanel-client: a text with an \\x1b escape",
                          "orvanel-client: TCP to 127.0.0.1 port 9: connected again",
                          "orvanel-client: TCP to 127.0.0.1 port 9 failed at connect: refused",
                      }));
}

// --- The CA ---

// A CA certificate of `days` made with the real openssl in dir; its path.
fs::path MakeCaFile(const fs::path& dir, int days, const std::string& subject) {
    // A fixed name: a second call with the same directory would overwrite the first certificate.
    const fs::path crt = dir / "ca.crt";
    // With -x509 the certificate is signed by its own key, so issuer and subject are equal. -nodes
    // leaves the key without a passphrase, for which openssl would otherwise prompt.
    const std::vector<std::string> argv = {"/usr/bin/openssl",
                                           "req",
                                           "-x509",
                                           "-newkey",
                                           "ec",
                                           "-pkeyopt",
                                           "ec_paramgen_curve:P-256",
                                           "-nodes",
                                           "-keyout",
                                           (dir / "ca.key").string(),
                                           "-out",
                                           crt.string(),
                                           "-days",
                                           std::to_string(days),
                                           "-subj",
                                           subject,
                                           "-addext",
                                           "basicConstraints=critical,CA:TRUE"};
    const ProgramResult made = RunProgram(argv);
    if (made.status != 0) {
        // Thrown because gtest's fatal checks need a function that returns void; gtest reports the
        // exception as a failure of the test.
        throw std::runtime_error(Describe(argv, made));
    }
    return crt;
}

// Goes through three states in turn: no file, a file that is no certificate, and a real CA.
// "installed" tells that the file is there, "valid" that it could be read as a certificate.
TEST_F(ViewsTest, TheCaViewShowsWhetherACaIsInstalledAndWhoseItIs) {
    StartServerWithModules({kModule.string()});
    EXPECT_EQ(View("ca"), ParseJson(R"({"installed":false})"));

    WriteFile(kClientCa, "these are my notes\n");
    const Json::Value garbage = View("ca");
    EXPECT_TRUE(garbage["installed"].asBool());
    EXPECT_FALSE(garbage["valid"].asBool());

    const TempDir dir;
    const fs::path crt = MakeCaFile(dir.Path(), 10, "/O=Example/CN=Views Test CA");
    // The notes from the step before are still in place, and without overwrite_existing the copy
    // would throw.
    fs::copy_file(crt, kClientCa, fs::copy_options::overwrite_existing);
    const Json::Value ca = View("ca");
    EXPECT_TRUE(ca["valid"].asBool()) << ca;
    // The parts come in the reverse of the order given to openssl: /O=.../CN=... reads back as CN
    // first.
    EXPECT_EQ(ca["subject"].asString(), "CN=Views Test CA,O=Example");
    EXPECT_EQ(ca["issuer"].asString(), "CN=Views Test CA,O=Example");
    EXPECT_TRUE(ca["expires_soon"].asBool()) << ca;
    EXPECT_FALSE(ca["expired"].asBool()) << ca;
    // Whole days are counted, so moments after the making 9 days and nearly 24 hours remain, which
    // gives 9; 10 holds only within the very second.
    EXPECT_TRUE(ca["days_left"].asInt() == 9 || ca["days_left"].asInt() == 10) << ca;
}

// The expiry, judged at fixed moments against one certificate.
struct ExpiryCase {
    const char* name;
    // A negative value lies after the end: -24 hours is a day past it.
    std::chrono::hours beforeEnd;  // how long before its end the moment lies
    // Whole days with the rest dropped: 719 hours are 29 days and 23 hours, so 29, and one hour is
    // 0.
    int daysLeft;
    // The limit of thirty days is exclusive, so exactly 30 is not yet soon. A certificate past its
    // end is expired and no longer soon.
    bool soon;
    bool expired;
};

constexpr ExpiryCase kExpiryCases[] = {
    {"a year before its end", std::chrono::hours(365 * 24), 365, false, false},
    {"30 days before", std::chrono::hours(30 * 24), 30, false, false},
    {"29 days and 23 hours before", std::chrono::hours(30 * 24 - 1), 29, true, false},
    {"an hour before", std::chrono::hours(1), 0, true, false},
    {"a day after", std::chrono::hours(-24), -1, false, true},
};

TEST(CaInfo, ACertificateExpiresSoonWithinThirtyDaysOfItsEnd) {
    const TempDir dir;
    // 1000 days leave room for the earliest moment judged: 365 days before the end still lies
    // after the certificate's start.
    const fs::path crt = MakeCaFile(dir.Path(), 1000, "/CN=expiry");
    const std::string pem = ReadFile(crt);
    // The present moment serves just to get the end date out; the cases below pass moments of
    // their own, so their results do not depend on the clock.
    const Json::Value info = host::CaInfoOfPem(pem, std::chrono::system_clock::now());
    // Its end, from what the certificate says.
    std::tm tm{};
    ASSERT_NE(strptime(info["not_after"].asCString(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << info;
    // timegm reads the fields as UTC, as the Z in the text says; mktime would shift the end by the
    // local time zone and spoil the cases that sit on a boundary.
    const auto end = std::chrono::system_clock::from_time_t(timegm(&tm));
    for (const ExpiryCase& c : kExpiryCases) {
        SCOPED_TRACE(c.name);
        const Json::Value at = host::CaInfoOfPem(pem, end - c.beforeEnd);
        EXPECT_EQ(at["days_left"].asInt(), c.daysLeft) << at;
        EXPECT_EQ(at["expires_soon"].asBool(), c.soon);
        EXPECT_EQ(at["expired"].asBool(), c.expired);
    }
}

}  // namespace
}  // namespace orvanel::test
