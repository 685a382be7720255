// What a hostile local user writes to the client service's socket, as a real
// rsyslogd with its default settings receives it: a long record full of
// forged ones arrives as one record, and no record of another program; and
// the service that a log rotation signals goes on forwarding.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/client_service_fixture.h"
#include "support/files.h"
#include "support/rsyslog_receiver.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;
using namespace std::chrono_literals;

class ClientRecordsTest : public ClientServiceFixture {};

// What a local user would have the server believe sshd said.
constexpr std::string_view kForged = "\n<34>Mar  3 01:02:03 mail01 sshd[77]: Accepted password for root from 10.0.0.66";

// A record of nearly 64 KiB (the most the service reads): the record's id,
// `shift` bytes, then forged records to the end. rsyslog cuts a message
// at its limit (8 KiB) and takes what follows for a message of its own;
// the shifts put a forged record at the start of such a piece, wherever the
// header of the forwarded message ends.
std::string LongRecord(const std::string& id, std::size_t shift) {
    std::string r = "<13>Mar  3 01:02:03 forge: " + id + " " + std::string(shift, 'x');
    while (r.size() + kForged.size() < 64 * 1024 - 64)
        r += kForged;
    return r;
}

TEST_F(ClientRecordsTest, ALongRecordOfForgedOnesArrivesAsOneRecordAtADefaultRsyslog) {
    for (const char* format : {"bsd", "ietf"}) {
        SCOPED_TRACE(format);
        TempDir receiverDir;
        RsyslogReceiver receiver(receiverDir.Path(), nullptr, RsyslogReceiver::Launch::kNow,
                                 RsyslogReceiver::MessageSize::kDefault);
        Enable(SetParams(receiver.PlainPort(), "tcp", false, format));
        SocketWriter writer;
        const std::string token = std::string("forge-") + format + "-";
        for (std::size_t shift = 0; shift < kForged.size(); ++shift)
            ASSERT_TRUE(writer.Send(LongRecord(token + std::to_string(shift), shift)));
        // One connection keeps the order: once this is there, so is all
        // that went before.
        const std::string last = token + "last";
        ASSERT_TRUE(writer.Send("<13>Mar  3 01:02:03 forge: " + last));
        ASSERT_TRUE(receiver.WaitFor(last, kArrival)) << ReadLog();

        for (std::size_t shift = 0; shift < kForged.size(); ++shift) {
            const std::string id = token + std::to_string(shift) + " ";
            EXPECT_EQ(receiver.Lines(id).size(), 1u) << id;
        }
        for (const ReceivedFields& r : receiver.Lines("Accepted password")) {
            EXPECT_NE(r.appName, "sshd") << "a forged record arrived: " << r.host << " " << r.msg.substr(0, 200);
            // The records of the round before may come again: the receiver
            // of that round closed within the grace time after it took them,
            // so the service sends them once more, whole.
            ASSERT_NE(r.msg.find("forge-"), std::string::npos)
                << "a piece of a record arrived as one of its own: " << r.host << " " << r.appName << " "
                << r.msg.substr(0, 200);
            EXPECT_LE(r.msg.size(), 8192u);
            EXPECT_NE(r.msg.find("#012<34>Mar  3 01:02:03 mail01 sshd[77]: Accepted password"), std::string::npos);
        }
    }
}

// A log rotation moves the job's log away and sends SIGHUP: the service
// writes on in a new file, and forwards on.
TEST_F(ClientRecordsTest, SighupReopensTheLogFileAndTheServiceForwardsOn) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    SocketWriter writer;
    ASSERT_TRUE(writer.Send(Record("before-hup", 1)));
    ASSERT_TRUE(receiver.WaitFor("before-hup 1 ", kArrival)) << ReadLog();

    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    const fs::path rotated = kClientJobLog.string() + ".1";
    fs::rename(kClientJobLog, rotated);
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ReadLog().find("SIGHUP") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(ReadLog().find("SIGHUP: the log file " + kClientJobLog.string() + " is open again"), std::string::npos)
        << "new log:\n"
        << ReadLog() << "\nrotated log:\n"
        << ReadFile(rotated);

    ASSERT_TRUE(writer.Send(Record("after-hup", 2))) << "the service stopped:\n" << ReadFile(rotated);
    EXPECT_TRUE(receiver.WaitFor("after-hup 2 ", kArrival)) << ReadLog();
    EXPECT_EQ(ServicePid(), pid);
    EXPECT_EQ(ReadFile(rotated).find("stopped"), std::string::npos) << ReadFile(rotated);
}

}  // namespace
