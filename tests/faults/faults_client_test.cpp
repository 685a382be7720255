// The client service's disk queue under faults: kill -9 at varied moments
// while records flow, and a full or read-only spool while it runs. Every
// record that the service read reaches a real rsyslogd at least once, after
// the restart or once the disk takes records again. And a server away with
// records queued: the service waits for the retry time, it does not spin.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/client_service_fixture.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/kill_at.h"
#include "support/net_probe.h"
#include "support/read_only_bind.h"
#include "support/rsyslog_receiver.h"
#include "support/run_program.h"
#include "support/small_tmpfs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;
using namespace std::chrono_literals;

const fs::path kSpool = kPackageRoot / "var/spool";
const fs::path kQueueDir = kSpool / "client";
constexpr int kKills = 40;
constexpr int kBurst = 50;

class ClientFaultTest : public ClientServiceFixture {
protected:
    // A cap of 32 KiB makes segments of 4 KiB, so that a burst of records
    // opens new ones.
    static void SmallSegments() {
        WriteFile(kClientJobFile, ReadFile(kClientJobFile) + "arg=--queue-cap\narg=32768\n", 0644);
    }
};

// A member of the service's status once it is above 0, or 0 after the bound.
std::uint64_t StatusMember(const std::string& name, std::chrono::milliseconds bound) {
    return StatusWhen([&name](const Json::Value& s) { return s[name].asUInt64() > 0; }, bound)[name].asUInt64();
}

// Sends the record until a reader takes it: a killed service's socket
// refuses until the next run has made its own.
void SendUntilRead(SocketWriter& writer, const std::string& record) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!writer.Send(record)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no service reads the socket";
        std::this_thread::sleep_for(2ms);
    }
}

TEST_F(ClientFaultTest, KilledAtVariedMomentsTheServiceLosesNoRecordItRead) {
    SmallSegments();
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "ietf"));
    // The job's run goes first, and is gone before the first record: what
    // reached its socket would die with it.
    const pid_t jobRun = ServicePid();
    ASSERT_EQ(::kill(jobRun, SIGKILL), 0);
    for (int i = 0; i < 500 && ::kill(jobRun, 0) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }

    // The service run directly from here, as its job runs it, so that each
    // restart costs little.
    const std::vector<std::string> argv{kClientProgram.string(), "--root", kPackageRoot.string(), "--queue-cap",
                                        "32768"};
    KillMoments moments("client service");
    SocketWriter writer;
    int next = 0;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(moments.Seed()));
        ChildProcess service(argv);
        for (int i = 0; i < kBurst; ++i) {
            SendUntilRead(writer, Record("killed", next++));
        }
        // Records still in the socket's own queue die with the process
        // unread (as documented); a moment lets the service read them. The
        // kill then falls while it appends, sends, syncs or checkpoints.
        std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(moments.Next(300ms));
        service.Kill();
    }
    ChildProcess last(argv);
    std::vector<ReceivedFields> got = WaitForDistinct(receiver, "killed", next);
    const std::set<int> distinct = Distinct(got, "killed");
    std::string missing;
    for (int i = 0; i < next; ++i) {
        if (distinct.count(i) == 0) {
            missing += " " + std::to_string(i);
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(next)) << "missing:" << missing << "\n" << ReadLog();
    std::cout << "kill -9 x" << kKills << ": " << distinct.size() << " of " << next << " arrived, "
              << got.size() - distinct.size() << " repeats" << std::endl;
    for (const ReceivedFields& r : got) {
        ASSERT_EQ(r.msg.substr(r.msg.size() - 4), " end") << "a torn record: " << r.msg;
    }
}

enum class Fault { kFull, kReadOnly };

struct DiskCase {
    const char* name;
    Fault fault;
};

constexpr DiskCase kDiskCases[] = {
    {"a full spool", Fault::kFull},
    {"a read-only spool", Fault::kReadOnly},
};

TEST_F(ClientFaultTest, RecordsReadWhileTheDiskRefusesArriveOnceItTakesThemAgain) {
    SmallSegments();
    for (const DiskCase& c : kDiskCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kSpool);
        const SmallTmpfs disk(kSpool, "size=256k,mode=0755");
        if (!disk.Mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
        }
        TempDir receiverDir;
        RsyslogReceiver receiver(receiverDir.Path(), nullptr);
        Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
        SocketWriter writer;
        const std::string token = c.fault == Fault::kFull ? "full" : "readonly";
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(writer.Send(Record(token, i)));
        }
        ASSERT_EQ(Distinct(WaitForDistinct(receiver, token, 20), token).size(), 20u) << ReadLog();

        std::unique_ptr<ReadOnlyBind> readOnly;
        if (c.fault == Fault::kFull) {
            FillDisk(kSpool, "filler");
        } else {
            readOnly = std::make_unique<ReadOnlyBind>(kQueueDir);
            ASSERT_TRUE(readOnly->Mounted()) << readOnly->Error();
        }
        // More than a segment holds, so that a new one is needed.
        for (int i = 20; i < 220; ++i) {
            ASSERT_TRUE(writer.Send(Record(token, i)));
            if (i % 20 == 0) {
                std::this_thread::sleep_for(10ms);
            }
        }
        std::this_thread::sleep_for(1s);
        if (c.fault == Fault::kReadOnly) {
            // What the disk refuses is held in memory, and the status says so.
            EXPECT_GT(StatusMember("held_memory", 5s), 0u) << ReadLog();
        }
        readOnly.reset();
        fs::remove(kSpool / "filler");

        const std::vector<ReceivedFields> got = WaitForDistinct(receiver, token, 220);
        EXPECT_EQ(Distinct(got, token).size(), 220u) << ReadLog();
        for (const ReceivedFields& r : got) {
            ASSERT_EQ(r.msg.substr(r.msg.size() - 4), " end") << "a torn record: " << r.msg;
        }
        MethodResult r = CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
        ASSERT_EQ(r.answer, SuccessAnswer()) << Describe({"set"}, r.run);
    }
}

// A second run on the spool of a running one would send every record again:
// it is refused at once, before it takes the socket.
TEST_F(ClientFaultTest, ASecondServiceOnTheSameSpoolIsRefused) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    const std::vector<std::string> argv{kClientProgram.string(), "--root", kPackageRoot.string()};
    const ProgramResult second = RunProgram(argv, 10s);
    EXPECT_EQ(second.status, 1) << Describe(argv, second);
    EXPECT_NE(second.err.find("not started: the disk queue " + kQueueDir.string() + " is in use by another process"),
              std::string::npos)
        << second.err;
    // The first run still reads its socket and sends each record once.
    SocketWriter writer;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(writer.Send(Record("once", i)));
    }
    const std::vector<ReceivedFields> got = WaitForDistinct(receiver, "once", 100);
    EXPECT_EQ(Distinct(got, "once").size(), 100u) << ReadLog();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receiver.Lines("once").size(), 100u) << "records sent twice";
}

// A spool on a disk with far less room than the cap: the segments that are
// delivered give their room back, so records flow on through a disk that
// holds a fifth of them. Room comes back only once records are delivered
// (acknowledged, then the grace time), so the flow is slow: a few times
// the room is enough to show it.
TEST_F(ClientFaultTest, ANearlyFullSpoolKeepsForwarding) {
    fs::remove_all(kSpool);
    const SmallTmpfs disk(kSpool, "size=2m,mode=0755");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
    }
    FillDisk(kSpool, "filler");
    fs::resize_file(kSpool / "filler", fs::file_size(kSpool / "filler") - 100 * 1024);
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    SocketWriter writer;
    constexpr int kRecords = 7000;  // about 520 KB in the queue
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(writer.Send(Record("roomy", i)));
    }
    const std::vector<ReceivedFields> got = WaitForDistinct(receiver, "roomy", kRecords);
    EXPECT_EQ(Distinct(got, "roomy").size(), static_cast<size_t>(kRecords)) << ReadLog();
    MethodResult r = CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
    ASSERT_EQ(r.answer, SuccessAnswer()) << Describe({"set"}, r.run);
}

// The processor time a process has used so far (user and system), from
// /proc/PID/stat; negative when it cannot be read.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A count of work, not a speed goal: backing off while records wait is
// sleeping, whatever the machine.
TEST_F(ClientFaultTest, AnOutageWithRecordsQueuedCostsAlmostNoProcessorTime) {
    const ClosedTcpPort closed;
    Enable(SetParams(closed.Port(), "tcp", false, "bsd"));
    SocketWriter writer;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(writer.Send(Record("outage", i)));
    }
    const pid_t pid = ServicePid();
    // Past the first retries, which come quickly.
    std::this_thread::sleep_for(1s);
    const double before = CpuSeconds(pid);
    ASSERT_GE(before, 0) << "cannot read the service's processor time";
    std::this_thread::sleep_for(3s);
    const double used = CpuSeconds(pid) - before;
    EXPECT_LT(used, 0.5) << "processor seconds in a 3 s outage\n" << ReadLog();
}

}  // namespace
