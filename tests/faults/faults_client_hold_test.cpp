// The client service while a full spool refuses its records: what it holds
// in memory is bounded however small the records are, what a stop discards
// is counted, and a failing sync is reported once and its end too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "e2e/client_service_fixture.h"
#include "support/files.h"
#include "support/read_only_bind.h"
#include "support/rsyslog_receiver.h"
#include "support/small_tmpfs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;
using namespace std::chrono_literals;

const fs::path kSpool = kPackageRoot / "var/spool";
// The service holds at most 8 MiB of records in memory while the disk
// refuses them, and a record costs at least this much of it.
constexpr std::uint64_t kHeldBytes = 8u << 20;
constexpr std::uint64_t kLeastRecordCost = 64;

class ClientHoldTest : public ClientServiceFixture {
protected:
    void SetUp() override {
        ClientServiceFixture::SetUp();
        fs::remove_all(kSpool);
        disk_ = std::make_unique<SmallTmpfs>(kSpool, "size=256k,mode=0755");
        if (!disk_->Mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk_->Error();
    }
    void TearDown() override {
        CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
        disk_.reset();
        ClientServiceFixture::TearDown();
    }

    static std::uint64_t Received(const Json::Value& s) { return s["received"].asUInt64(); }

    std::unique_ptr<SmallTmpfs> disk_;
};

// The service sends some records, so that the spool works, and then the
// disk is full.
void FlowThenFill(RsyslogReceiver& receiver, SocketWriter& writer) {
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writer.Send(Record("before", i)));
    ASSERT_EQ(Distinct(WaitForDistinct(receiver, "before", 20), "before").size(), 20u);
    FillDisk(kSpool, "filler");
}

std::uint64_t RssBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

TEST_F(ClientHoldTest, ManyEmptyRecordsHeldWhileTheDiskIsFullStayWithinTheBoundOfMemory) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    SocketWriter writer;
    FlowThenFill(receiver, writer);
    constexpr std::uint64_t kEmpty = 120'000;
    for (std::uint64_t i = 0; i < kEmpty; ++i)
        ASSERT_TRUE(writer.Send(""));
    const Json::Value s = StatusWhen([](const Json::Value& v) { return Received(v) >= 20 + kEmpty; }, 60s);
    ASSERT_EQ(Received(s), 20 + kEmpty) << s.toStyledString();
    const std::uint64_t dropped = s["dropped"].asUInt64();
    EXPECT_GT(dropped, 0u) << s.toStyledString();
    EXPECT_LE(kEmpty - dropped, kHeldBytes / kLeastRecordCost) << s.toStyledString();
    EXPECT_LT(RssBytes(ServicePid()), 64u << 20);
}

// Records larger than a page: a full tmpfs still takes a few bytes into
// the last page of the segment, but not one of these.
TEST_F(ClientHoldTest, ThoseHeldInMemoryAtTheStopAreCountedAsDropped) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    SocketWriter writer;
    FlowThenFill(receiver, writer);
    constexpr int kHeld = 50;
    for (int i = 0; i < kHeld; ++i)
        ASSERT_TRUE(writer.Send("<131>Dec  2 09:05:07 Norvel[7]: held " + std::to_string(i) + " " +
                                std::string(4200, 'p') + " end"));
    ASSERT_EQ(Received(StatusWhen([](const Json::Value& v) { return Received(v) >= 20 + kHeld; }, 20s)), 20u + kHeld);
    const MethodResult r = CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
    ASSERT_EQ(r.answer, SuccessAnswer()) << Describe({"set"}, r.run);

    const std::string log = ReadLog();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("stopped by [^:]*: received 70, .* dropped ([0-9]+)"))) << log;
    const int dropped = std::stoi(m[1].str());
    EXPECT_GE(dropped, kHeld - 1) << log;
    // Each held record is either sent (before the stop's end) or dropped.
    EXPECT_EQ(Distinct(receiver.WaitForCount("held", kHeld - dropped, kArrival), "held").size(),
              static_cast<std::size_t>(kHeld - dropped))
        << log;
}

// Records delivered while the disk is full: the checkpoint cannot be
// replaced at any sync until the disk has room again.
TEST_F(ClientHoldTest, AFailingSyncIsReportedOnceAndItsEndToo) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr, RsyslogReceiver::Launch::kLater);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    SocketWriter writer;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writer.Send(Record("unsynced", i)));
    ASSERT_EQ(StatusWhen([](const Json::Value& v) { return v["queued_disk"].asUInt64() >= 20; }, 20s)["queued_disk"]
                  .asUInt64(),
              20u);
    // Two housekeeping rounds: the segment is synced and the checkpoint written.
    std::this_thread::sleep_for(500ms);
    FillDisk(kSpool, "filler");
    receiver.Start();
    ASSERT_EQ(Distinct(WaitForDistinct(receiver, "unsynced", 20), "unsynced").size(), 20u) << ReadLog();
    // Ten rounds of housekeeping and more, each failing.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(LogLinesWith("cannot sync the disk queue"), 1u) << ReadLog();
    EXPECT_EQ(LogLinesWith("the disk queue syncs again"), 0u) << ReadLog();

    fs::remove(kSpool / "filler");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (LogLinesWith("the disk queue syncs again") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LogLinesWith("the disk queue syncs again"), 1u) << ReadLog();
    EXPECT_EQ(LogLinesWith("cannot sync the disk queue"), 1u) << ReadLog();
}

}  // namespace
