// What the client service's end-to-end tests share, whatever receiver they
// point it at: the service's files under the package root, the settings that
// enable it towards a loopback server, and a fixture that installs the
// package afresh for each test, with the tests' certificates made once.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/installed_package.h"
#include "support/received_fields.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvanel::test {

inline const std::filesystem::path kClientSocket = kPackageRoot / "var/run/client.sock";
inline const std::filesystem::path kClientStatus = kPackageRoot / "var/run/client.status";
inline const std::filesystem::path kClientPidFile = kPackageRoot / "var/run/pkg-Orvanel-client.pid";
inline const std::filesystem::path kClientJobLog = kPackageRoot / "var/log/pkg-Orvanel-client.log";
inline const std::filesystem::path kClientJobFile = kJobsDir / "pkg-Orvanel-client.job";
// How long a record may take from the socket to the receiver's file.
inline constexpr std::chrono::seconds kArrival{20};

// The answer of a method that succeeds with null data.
const Json::Value& SuccessAnswer();

// This machine's host name, the one the service puts into every record.
std::string HostName();

// "set" parameters that enable the client towards 127.0.0.1:port with every
// level and application.
Json::Value SetParams(int port, const std::string& protocol, bool ssl, const std::string& format);

// The running service's process, -1 when there is none.
pid_t ServicePid();

// Sends one record to the service's socket with the real logger, as a local
// program would: logger -u SOCKET FLAGS... TEXT. Empty on success, else what
// went wrong.
std::string LogToService(const std::vector<std::string>& flags, const std::string& text);

// Writes records to the service's socket as syslog(3) does: one datagram
// each, waiting while the socket's queue is full.
class SocketWriter {
public:
    SocketWriter();
    ~SocketWriter();
    SocketWriter(const SocketWriter&) = delete;
    SocketWriter& operator=(const SocketWriter&) = delete;
    // False when nobody reads the socket (the service is not running).
    bool Send(const std::string& record);

private:
    int fd_;
};

// Record i of a run of records marked with the token, in the local form.
std::string Record(const std::string& token, int i);

// The distinct records of the form above that arrived.
std::set<int> Distinct(const std::vector<ReceivedFields>& lines, const std::string& token);

class RsyslogReceiver;
// Waits until `count` distinct records of the token have arrived (repeats
// do not count); all lines of the token then.
std::vector<ReceivedFields> WaitForDistinct(const RsyslogReceiver& receiver, const std::string& token, size_t count);

// The service's status once `done` holds for it, or the last one read when
// the bound passed (null when none could be read). A status replaced as it
// was read is read again at the next round.
Json::Value StatusWhen(const std::function<bool(const Json::Value&)>& done, std::chrono::milliseconds bound);

class ClientServiceFixture : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;
    void TearDown() override;

    // Uploads crt as the client's CA certificate through the upload method.
    static void InstallCa(const std::filesystem::path& crt);
    // "set" with params, and waits for the service's socket.
    static void Enable(const Json::Value& params);
    // The job's log: what the service wrote to standard error.
    static std::string ReadLog();
    // The lines of the job's log that hold `text`.
    static std::size_t LogLinesWith(const std::string& text);

    static std::unique_ptr<TempDir> dir_;
    static std::unique_ptr<TestCerts> certs_;
};

}  // namespace orvanel::test
