/*
 * Drives the installed client service from outside: settings go in through API calls, records
 * through its Unix datagram socket, and results come back from the pid, status and job log files
 * or from a receiver's lines. SetUp installs the package before a test calls InstallCa or Enable,
 * and Enable waits for the socket and pid so that records can follow. Record and Distinct are a
 * pair, one writing numbered records and the other parsing the numbers back.
 */
#include "e2e/client_service_fixture.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/rsyslog_receiver.h"
#include "support/run_program.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives up after 100 rounds of 20 ms, about 2 seconds. Both signs are needed: a socket file alone
// does not show that a pid was written.
bool WaitForSocket() {
    for (int i = 0; i < 100; ++i) {
        if (fs::exists(kClientSocket) && ServicePid() > 0) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

const Json::Value& SuccessAnswer() {
    static const Json::Value answer = ParseJson(R"({"success":true,"data":null})");
    return answer;
}

std::string HostName() {
    // The buffer starts zeroed and gethostname is told of one byte less, so a terminator is there
    // even when the name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

Json::Value SetParams(int port, const std::string& protocol, bool ssl, const std::string& format) {
    Json::Value p;
    p["enable"] = true;
    p["server"] = "127.0.0.1";
    p["port"] = port;
    p["protocol"] = protocol;
    p["ssl"] = ssl;
    p["format"] = format;
    p["level_filter"] = "";
    // An explicit empty object; a default Json::Value would be sent as null.
    p["app_filter"] = Json::Value(Json::objectValue);
    return p;
}

pid_t ServicePid() {
    std::ifstream in(kClientPidFile);
    // Stays -1 when the file is missing or empty; text that is not a number makes it 0, which is
    // why WaitForSocket tests for more than 0.
    pid_t pid = -1;
    in >> pid;
    return pid;
}

std::string LogToService(const std::vector<std::string>& flags, const std::string& text) {
    std::vector<std::string> argv{"/usr/bin/logger", "-u", kClientSocket.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(text);
    const ProgramResult r = RunProgram(argv, 10s);
    return r.status == 0 ? "" : Describe(argv, r);
}

SocketWriter::SocketWriter() : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

SocketWriter::~SocketWriter() { close(fd_); }

bool SocketWriter::Send(const std::string& record) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", kClientSocket.c_str());
    // The address goes with each datagram instead of a connect, so the same writer reaches a
    // socket that a restarted service made anew.
    return sendto(fd_, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(record.size());
}

std::string Record(const std::string& token, int i) {
    return "<131>Dec  2 09:05:07 Norvel[7]: " + token + " " + std::to_string(i) + " end";
}

std::set<int> Distinct(const std::vector<ReceivedFields>& lines, const std::string& token) {
    std::set<int> seen;
    for (const ReceivedFields& r : lines) {
        // Record("tok", 12) holds "tok 12 end": what follows "tok " is "12 end", and stoi stops at
        // the space, giving 12. A matching line must have a number there, or stoi throws.
        const size_t at = r.msg.find(token + " ");
        if (at != std::string::npos)
            seen.insert(std::stoi(r.msg.substr(at + token.size() + 1)));
    }
    return seen;
}

std::vector<ReceivedFields> WaitForDistinct(const RsyslogReceiver& receiver, const std::string& token, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kArrival;
    for (;;) {
        std::vector<ReceivedFields> lines = receiver.Lines(token);
        // The lines are read before the clock is checked, so on a timeout fewer than count may
        // come back and the caller still has to check.
        if (Distinct(lines, token).size() >= count || std::chrono::steady_clock::now() >= deadline)
            return lines;
        std::this_thread::sleep_for(50ms);
    }
}

std::unique_ptr<TempDir> ClientServiceFixture::dir_;
std::unique_ptr<TestCerts> ClientServiceFixture::certs_;

void ClientServiceFixture::SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    certs_ = std::make_unique<TestCerts>(MakeTestCerts(dir_->Path()));
}

void ClientServiceFixture::TearDownTestSuite() {
    certs_.reset();
    dir_.reset();
}

void ClientServiceFixture::SetUp() { ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), ""); }

void ClientServiceFixture::TearDown() { CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})")); }

void ClientServiceFixture::InstallCa(const fs::path& crt) {
    Json::Value params;
    params["upload_crt_tmp"] = crt.string();
    MethodResult r = CallMethod(kCaApi, "upload", params);
    ASSERT_EQ(r.answer, SuccessAnswer()) << Describe({"upload"}, r.run);
}

// A failed ASSERT leaves only this function, not the test that called it.
void ClientServiceFixture::Enable(const Json::Value& params) {
    MethodResult r = CallMethod(kClientApi, "set", params);
    ASSERT_EQ(r.answer, SuccessAnswer()) << Describe({"set"}, r.run) << ReadLog();
    ASSERT_TRUE(WaitForSocket());
}

std::string ClientServiceFixture::ReadLog() { return TryReadFile(kClientJobLog).value_or(""); }

std::size_t ClientServiceFixture::LogLinesWith(const std::string& text) {
    std::size_t n = 0;
    std::istringstream in(ReadLog());
    for (std::string line; std::getline(in, line);) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

Json::Value StatusWhen(const std::function<bool(const Json::Value&)>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    Json::Value s;
    for (;;) {
        if (const std::optional<std::string> text = TryReadFile(kClientStatus)) {
            try {
                s = ParseJson(*text);
            } catch (const std::exception&) {
                // Replaced as it was read: the next round reads it again.
            }
        }
        // s keeps the last status that parsed, so after an unreadable round that one is judged
        // again; done never sees the initial null.
        if ((s.isObject() && done(s)) || std::chrono::steady_clock::now() >= deadline) {
            return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace orvanel::test
