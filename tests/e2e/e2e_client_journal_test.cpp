// The client service reading journal files (made by the real
// systemd-journal-remote, as journald's own are read) through its job, to a
// real rsyslogd: the fields of each entry arrive, the service's own entries
// do not, a first start takes the entries to come (or every one with the
// option), and a stop, a kill -9 or a cursor whose file is gone loses
// nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "e2e/client_service_fixture.h"
#include "e2e/installed_package.h"
#include "support/files.h"
#include "support/journal_files.h"
#include "support/kill_at.h"
#include "support/read_only_bind.h"
#include "support/rsyslog_receiver.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;
using namespace std::chrono_literals;

const fs::path kJournalDir = kPackageRoot / "var/test-journal";

class ClientJournalTest : public ClientServiceFixture {
protected:
    // The job reads the journal files of kJournalDir.
    static void ReadJournal(bool fromOldest) {
        fs::create_directories(kJournalDir);
        std::string args = "arg=--journal-directory\narg=" + kJournalDir.string() + "\n";
        if (fromOldest) {
            args += "arg=--journal-from-oldest\n";
        }
        WriteFile(kClientJobFile, ReadFile(kClientJobFile) + args, 0644);
    }
    // Until the service has said it started, so that what is written after
    // is new to it.
    static void AwaitStart(std::size_t starts) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (LogLinesWith("started: ") < starts && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(LogLinesWith("started: "), starts) << ReadLog();
    }
};

JournalFields Numbered(const std::string& token, int i) {
    return {{"MESSAGE", token + " " + std::to_string(i) + " end"}, {"SYSLOG_IDENTIFIER", "jtest"}, {"PRIORITY", "5"}};
}

void AppendNumbered(const fs::path& file, const std::string& token, int from, int to) {
    std::vector<JournalFields> entries;
    for (int i = from; i < to; ++i) {
        entries.push_back(Numbered(token, i));
    }
    AppendJournalEntries(file, entries);
}

TEST_F(ClientJournalTest, EntriesArriveWithTheirFieldsAndTheServicesOwnDoNot) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    struct Case {
        JournalFields fields;
        const char* app;
        const char* severity;
        const char* facility;
        const char* text;
    };
    const Case cases[] = {
        {{{"MESSAGE", "fields-1 identifier"},
          {"SYSLOG_IDENTIFIER", "myapp"},
          {"_COMM", "myapp-bin"},
          {"PRIORITY", "3"},
          {"SYSLOG_FACILITY", "4"}},
         "myapp",
         "err",
         "auth",
         "fields-1 identifier"},
        {{{"MESSAGE", "fields-2 command"}, {"_COMM", "sshd"}, {"_PID", "77"}, {"PRIORITY", "6"}},
         "sshd",
         "info",
         "user",
         "fields-2 command"},
        {{{"MESSAGE", "fields-3 kern claimed"}, {"SYSLOG_IDENTIFIER", "x"}, {"SYSLOG_FACILITY", "0"}},
         "x",
         "notice",
         "user",
         "fields-3 kern claimed"},
        {{{"MESSAGE", "fields-4 kernel"},
          {"SYSLOG_IDENTIFIER", "kernel"},
          {"SYSLOG_FACILITY", "0"},
          {"PRIORITY", "4"},
          {"_TRANSPORT", "kernel"}},
         "kernel",
         "warning",
         "kern",
         "fields-4 kernel"},
        {{{"MESSAGE", std::string("fields-5 binary\n<34>forged\0end", 30)}, {"SYSLOG_IDENTIFIER", "bin"}},
         "bin",
         "notice",
         "user",
         "fields-5 binary#012<34>forged#000end"},
    };
    std::vector<JournalFields> entries;
    entries.push_back({{"MESSAGE", "fields-0 the service's own line"}, {"_EXE", kClientProgram.string()}});
    for (const Case& c : cases) {
        entries.push_back(c.fields);
    }
    AppendJournalEntries(kJournalDir / "remote.journal", entries);
    ReadJournal(true);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ReceivedFields> r = receiver.WaitFor(std::string(c.text).substr(0, 8), kArrival);
        ASSERT_TRUE(r) << ReadLog();
        EXPECT_EQ(r->host, HostName());
        EXPECT_EQ(r->appName, c.app);
        EXPECT_EQ(r->severity, c.severity);
        EXPECT_EQ(r->facility, c.facility);
        // rsyslog keeps the blank after the BSD form's tag.
        EXPECT_EQ(r->msg, std::string(" ") + c.text);
    }
    EXPECT_TRUE(receiver.Lines("fields-0").empty()) << "the service's own entry was forwarded";
}

// The settings' level and application filters, as for the socket's records.
TEST_F(ClientJournalTest, TheFiltersOfTheSettingsApply) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    struct Case {
        const char* text;
        const char* priority;
        const char* identifier;
        bool arrives;
    };
    const Case cases[] = {
        {"filtered-1 err of Norvel", "3", "Norvel", true},
        {"filtered-2 info of Norvel", "6", "Norvel", false},
        {"filtered-3 err of another", "3", "Tessik", false},
        {"filtered-4 crit of Norvel, not selected", "2", "Norvel", false},
        {"filtered-5 err of Norvel, the last", "3", "Norvel", true},
    };
    std::vector<JournalFields> entries;
    for (const Case& c : cases) {
        entries.push_back({{"MESSAGE", c.text}, {"PRIORITY", c.priority}, {"SYSLOG_IDENTIFIER", c.identifier}});
    }
    AppendJournalEntries(kJournalDir / "remote.journal", entries);
    ReadJournal(true);
    Json::Value params = SetParams(receiver.PlainPort(), "tcp", false, "bsd");
    params["level_filter"] = "err";
    params["app_filter"]["norvel"] = true;
    Enable(params);
    // One connection keeps the order: once the last is there, so is all
    // that went before.
    ASSERT_TRUE(receiver.WaitFor("filtered-5", kArrival)) << ReadLog();
    for (const Case& c : cases) {
        EXPECT_EQ(receiver.Lines(std::string(c.text).substr(0, 10)).size(), c.arrives ? 1u : 0u) << c.text;
    }
}

TEST_F(ClientJournalTest, AFirstStartTakesTheEntriesToComeOrEveryOneWithTheOption) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    for (const bool fromOldest : {false, true}) {
        SCOPED_TRACE(fromOldest ? "--journal-from-oldest" : "no option");
        if (fromOldest) {
            ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), "");
        }
        const std::string before = fromOldest ? "before-o" : "before-e";
        const std::string after = fromOldest ? "after-o" : "after-e";
        const fs::path file = kJournalDir / "remote.journal";
        fs::remove_all(kJournalDir);
        AppendNumbered(file, before, 0, 5);
        ReadJournal(fromOldest);
        Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
        AwaitStart(1);
        AppendNumbered(file, after, 0, 5);
        // One connection keeps the journal's order: once the last is there,
        // so is all that went before.
        ASSERT_EQ(WaitForDistinct(receiver, after, 5).size(), 5u) << ReadLog();
        EXPECT_EQ(Distinct(receiver.Lines(before), before).size(), fromOldest ? 5u : 0u);
        CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
    }
}

// Until the running service has read `read` journal entries and knows every
// record delivered, in two status files one after the other: the queue's
// sync before the second wrote the checkpoint of them all.
void AwaitSettled(std::uint64_t read) {
    const auto settled = [read](const Json::Value& s) {
        return s["journal_received"].asUInt64() >= read && s["queued_disk"].asUInt64() == 0;
    };
    const Json::Value first = StatusWhen(settled, 20s);
    ASSERT_TRUE(first.isObject() && settled(first)) << TryReadFile(kClientStatus).value_or("no status");
    const Json::Value second =
        StatusWhen([&](const Json::Value& s) { return settled(s) && s["updated"] != first["updated"]; }, 20s);
    ASSERT_TRUE(second.isObject() && settled(second) && second["updated"] != first["updated"])
        << TryReadFile(kClientStatus).value_or("no status");
}

// Entries keep coming while the service is away (stopped by `set`, or
// killed with -9 once what it took is delivered): each arrives, none twice.
TEST_F(ClientJournalTest, AStopOrAKillResumesAfterTheCursor) {
    enum class End { kStop, kKill };
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    for (const End end : {End::kStop, End::kKill}) {
        SCOPED_TRACE(end == End::kStop ? "set enable false" : "kill -9");
        if (end == End::kKill) {
            ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), "");
        }
        const fs::path file = kJournalDir / "remote.journal";
        fs::remove_all(kJournalDir);
        ReadJournal(false);
        const Json::Value params = SetParams(receiver.PlainPort(), "tcp", false, "bsd");
        const std::string token = end == End::kStop ? "stopped" : "killed";
        constexpr int kRounds = 3, kPerRound = 30;
        int next = 0;
        for (int round = 0; round < kRounds; ++round) {
            Enable(params);
            AwaitStart(static_cast<std::size_t>(round) + 1);
            AppendNumbered(file, token, next, next + kPerRound);
            next += kPerRound;
            ASSERT_EQ(Distinct(WaitForDistinct(receiver, token, next), token).size(), static_cast<size_t>(next))
                << ReadLog();
            AwaitSettled(round == 0 ? kPerRound : 2 * kPerRound);
            if (end == End::kStop) {
                CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
            } else {
                ASSERT_EQ(::kill(ServicePid(), SIGKILL), 0);
                std::this_thread::sleep_for(100ms);
            }
            // Written while the service is away: the next run takes them.
            AppendNumbered(file, token, next, next + kPerRound);
            next += kPerRound;
        }
        Enable(params);
        const std::vector<ReceivedFields> got = WaitForDistinct(receiver, token, next);
        EXPECT_EQ(Distinct(got, token).size(), static_cast<size_t>(next)) << ReadLog();
        EXPECT_EQ(got.size(), static_cast<size_t>(next)) << "entries arrived twice";
        EXPECT_EQ(LogLinesWith("after its saved cursor"), static_cast<std::size_t>(kRounds)) << ReadLog();
        CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
    }
}

// kill -9 at varied moments while entries are taken in and sent: every
// entry arrives at least once.
TEST_F(ClientJournalTest, KilledWhileEntriesFlowNoEntryIsLost) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    ReadJournal(false);
    const Json::Value params = SetParams(receiver.PlainPort(), "tcp", false, "ietf");
    const fs::path file = kJournalDir / "remote.journal";
    KillMoments moments("client service reading the journal");
    constexpr int kKills = 8, kBurst = 40;
    int next = 0;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(moments.Seed()));
        Enable(params);
        AwaitStart(static_cast<std::size_t>(round) + 1);
        AppendNumbered(file, "flowing", next, next + kBurst);
        next += kBurst;
        std::this_thread::sleep_for(moments.Next(400ms));
        ASSERT_EQ(::kill(ServicePid(), SIGKILL), 0);
        std::this_thread::sleep_for(100ms);
    }
    Enable(params);
    const std::vector<ReceivedFields> got = WaitForDistinct(receiver, "flowing", next);
    EXPECT_EQ(Distinct(got, "flowing").size(), static_cast<size_t>(next)) << ReadLog();
    std::cout << "kill -9 x" << kKills << " while reading the journal: " << Distinct(got, "flowing").size() << " of "
              << next << " arrived, " << got.size() - Distinct(got, "flowing").size() << " repeats" << std::endl;
}

// A full spool: the journal's reader pauses, holds nothing and drops
// nothing, and once the disk has room every entry arrives, once.
TEST_F(ClientJournalTest, AFullSpoolPausesTheReaderAndEveryEntryArrivesOnce) {
    const fs::path spool = kPackageRoot / "var/spool";
    fs::remove_all(spool);
    const SmallTmpfs disk(spool, "size=256k,mode=0755");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
    }
    // Segments of 4 KiB, so that the entries need new ones.
    WriteFile(kClientJobFile, ReadFile(kClientJobFile) + "arg=--queue-cap\narg=32768\n", 0644);
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    ReadJournal(false);
    Enable(SetParams(receiver.PlainPort(), "tcp", false, "bsd"));
    AwaitStart(1);
    const fs::path file = kJournalDir / "remote.journal";
    AppendNumbered(file, "spool", 0, 20);
    ASSERT_EQ(Distinct(WaitForDistinct(receiver, "spool", 20), "spool").size(), 20u) << ReadLog();

    FillDisk(spool, "filler");
    AppendNumbered(file, "spool", 20, 220);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (LogLinesWith("the journal's reader pauses") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(ReadLog().find("orvanel-client: the journal's reader pauses: the disk queue refuses records (No space "
                             "left on device); it reads on from its cursor once the disk takes them again"),
              std::string::npos)
        << ReadLog();
    fs::remove(spool / "filler");

    const std::vector<ReceivedFields> got = WaitForDistinct(receiver, "spool", 220);
    EXPECT_EQ(Distinct(got, "spool").size(), 220u) << ReadLog();
    EXPECT_EQ(got.size(), 220u) << "entries arrived twice";
    EXPECT_NE(ReadLog().find("the journal's reader reads on: the disk queue takes records again"), std::string::npos);
    CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
}

// The file of the saved cursor is gone (rotated away): the next run reads
// from the oldest entry there is, and says so.
TEST_F(ClientJournalTest, ACursorWhoseFileIsGoneResumesAtTheOldestEntry) {
    TempDir receiverDir;
    RsyslogReceiver receiver(receiverDir.Path(), nullptr);
    ReadJournal(false);
    const Json::Value params = SetParams(receiver.PlainPort(), "tcp", false, "bsd");
    Enable(params);
    AwaitStart(1);
    AppendNumbered(kJournalDir / "old.journal", "old", 0, 3);
    ASSERT_EQ(WaitForDistinct(receiver, "old", 3).size(), 3u) << ReadLog();
    CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
    fs::remove(kJournalDir / "old.journal");
    AppendNumbered(kJournalDir / "new.journal", "new", 0, 4);
    Enable(params);
    EXPECT_EQ(Distinct(WaitForDistinct(receiver, "new", 4), "new").size(), 4u) << ReadLog();
    EXPECT_NE(ReadLog().find("the journal no longer has the entry of the cursor "), std::string::npos) << ReadLog();
    EXPECT_NE(ReadLog().find("(rotated away, or of another journal); reading on from the oldest entry there: "),
              std::string::npos)
        << ReadLog();
    EXPECT_EQ(receiver.Lines("old").size(), 3u);
}

}  // namespace
