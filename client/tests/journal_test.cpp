// The journal as a source: entries of real journal files (made by
// systemd-journal-remote) read into a real disk queue, with their fields as
// they are forwarded, the filters, the service's own entries left out, the
// cursor saved with the checkpoint and resumed after, a cursor the journal
// no longer has, the first start, and a full disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checkpoint.h"
#include "disk_queue.h"
#include "journal_cursor.h"
#include "journal_reader.h"
#include "queued_record.h"
#include "support/journal_files.h"
#include "support/read_only_bind.h"
#include "support/small_tmpfs.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"
#include "wire_text.h"

namespace orvanel::client {
namespace {

namespace fs = std::filesystem;
using orvanel::test::AppendJournalEntries;
using orvanel::test::JournalFields;
using Clock = std::chrono::steady_clock;

// The host handed to ParseQueuedRecord and ParseRecord. The field cases name no host of their own,
// so each message read back must carry this one.
constexpr const char* kHost = "thishost";

// The fields in `more` are appended to the three defaults and replace none of them: a caller that
// passes SYSLOG_IDENTIFIER again gets an entry holding that field twice.
JournalFields Entry(const std::string& text, JournalFields more = {}) {
    JournalFields fields{{"MESSAGE", text}, {"SYSLOG_IDENTIFIER", "myapp"}, {"PRIORITY", "6"}};
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

// The range is half open: Entries("run", 2, 5) gives "run 2", "run 3" and "run 4". TextsOf counts
// the same way, so both can be called with the same arguments.
std::vector<JournalFields> Entries(const std::string& token, int from, int to) {
    std::vector<JournalFields> entries;
    for (int i = from; i < to; ++i) {
        entries.push_back(Entry(token + " " + std::to_string(i)));
    }
    return entries;
}

// Each test gets a fresh directory with the journal and the queue side by side below it. A run of
// the service is played by a queue and a reader opened together; ending their block and opening
// both again on the same directories plays a restart.
class JournalTest : public testing::Test {
protected:
    fs::path JournalDir() const { return dir_ / "journal"; }
    fs::path JournalFile() const { return JournalDir() / "remote.journal"; }
    fs::path QueueDir() const { return dir_ / "queue"; }

    // A gtest ASSERT needs a function that returns void, so a failed open is reported by EXPECT,
    // with the queue's own error text.
    std::unique_ptr<DiskQueue> OpenQueue(const fs::path& dir) {
        std::string error;
        std::unique_ptr<DiskQueue> queue = DiskQueue::Open({dir.string(), kDefaultQueueCapBytes}, &error);
        EXPECT_TRUE(queue) << error;
        return queue;
    }
    std::unique_ptr<DiskQueue> OpenQueue() { return OpenQueue(QueueDir()); }

    // An empty `cursor` stands for a first start, where `fromOldest` decides between the entries
    // already there and only those to come. An empty `dir` means the fixture's own journal
    // directory.
    std::unique_ptr<JournalReader> OpenReader(const std::string& cursor, bool fromOldest = true,
                                              const fs::path& dir = {}) {
        JournalOptions options;
        options.source = JournalOptions::Source::kDirectory;
        options.directory = (dir.empty() ? JournalDir() : dir).string();
        options.fromOldest = fromOldest;
        std::string error;
        std::unique_ptr<JournalReader> reader = JournalReader::Open(options, cursor, &error);
        EXPECT_TRUE(reader) << error;
        return reader;
    }

    // Reads until the reader has nothing more for now, at `now`.
    void TakeAll(JournalReader& reader, DiskQueue& queue, const RecordFilter& filter = {},
                 Clock::time_point now = Clock::now()) {
        // Take returns true while there may be more to read. The limit of 100 rounds turns a
        // reader that never finishes into a failed expectation instead of a hang. Every round sees
        // the same `now`, so time passes for the reader only from one call of TakeAll to the next.
        for (int round = 0; round < 100 && reader.Take(queue, filter, counters_, true, now); ++round) {
        }
    }

    // What the queue holds from its start, as the sender reads it.
    static std::vector<yelt::sender::Message> Queued(DiskQueue& queue) {
        // Read appends to `records` and moves `cursor` on, so the loop ends with the first call
        // that adds nothing. `before` starts at the largest size_t, which the empty vector's size
        // cannot equal, so that the first call is made at all. The records stay in the queue: a
        // later call, even after a reopening, starts over from the first.
        std::vector<QueuedRecord> records;
        QueuePosition cursor = queue.Start();
        for (std::size_t before = ~std::size_t{0}; before != records.size();) {
            before = records.size();
            queue.Read(&cursor, 64, 1 << 20, &records);
        }
        std::vector<yelt::sender::Message> messages;
        for (const QueuedRecord& record : records) {
            messages.push_back(ParseQueuedRecord(
                record.bytes, std::chrono::system_clock::time_point(std::chrono::microseconds(record.receivedMicros)),
                kHost));
        }
        return messages;
    }

    // The message texts alone, in queue order, so that one comparison shows lost, repeated and
    // reordered entries alike.
    static std::vector<std::string> Texts(DiskQueue& queue) {
        std::vector<std::string> texts;
        for (const yelt::sender::Message& message : Queued(queue)) {
            texts.push_back(message.text);
        }
        return texts;
    }

    // The texts that Entries with the same arguments leaves in the queue when each entry is taken
    // once and in order.
    static std::vector<std::string> TextsOf(const std::string& token, int from, int to) {
        std::vector<std::string> texts;
        for (int i = from; i < to; ++i) {
            texts.push_back(token + " " + std::to_string(i));
        }
        return texts;
    }

    orvanel::test::TempDir dir_;
    // Shared by all readers of a test, so the figures add up over its runs and do not start again
    // with a new reader.
    Counters counters_;
};

// `fields` is what the journal entry holds; the members after it are what the message read back
// from the queue must hold.
struct FieldCase {
    const char* name;
    JournalFields fields;
    int facility, severity;
    const char* appName;
    const char* procId;
    std::string text;
    const char* wire;  // in the BSD form's text, when it differs from the text
};

// A facility or priority that is absent or out of range falls back to 1 (user) or 5 (notice):
// priorities end at 7 and facilities at 23, so 9 and 24 both fall back. Facility 0 is kept only
// when _TRANSPORT is "kernel". The binary message is built with its length of 10, since a NUL
// would end it early; on the wire its control bytes become "#" and three octal digits (line feed,
// 10, is #012; escape, 27, is #033), while the byte 0xff passes as it is.
const FieldCase kFieldCases[] = {
    {"all fields",
     {{"MESSAGE", "all fields"},
      {"PRIORITY", "3"},
      {"SYSLOG_FACILITY", "4"},
      {"SYSLOG_IDENTIFIER", "myapp"},
      {"SYSLOG_PID", "42"},
      {"_COMM", "myapp-bin"},
      {"_PID", "43"}},
     4,
     3,
     "myapp",
     "42",
     "all fields",
     nullptr},
    {"no identifier: the command",
     {{"MESSAGE", "comm"}, {"PRIORITY", "6"}, {"_COMM", "sshd"}, {"_PID", "77"}},
     1,
     6,
     "sshd",
     "77",
     "comm",
     nullptr},
    {"no SYSLOG_PID: the process",
     {{"MESSAGE", "pid"}, {"SYSLOG_IDENTIFIER", "cron"}, {"_PID", "501"}},
     1,
     5,
     "cron",
     "501",
     "pid",
     nullptr},
    {"no priority nor facility: user.notice", {{"MESSAGE", "defaults"}}, 1, 5, "", "", "defaults", nullptr},
    {"a priority out of range: notice",
     {{"MESSAGE", "bad priority"}, {"PRIORITY", "9"}, {"SYSLOG_FACILITY", "24"}},
     1,
     5,
     "",
     "",
     "bad priority",
     nullptr},
    {"local7.debug",
     {{"MESSAGE", "local7"}, {"PRIORITY", "7"}, {"SYSLOG_FACILITY", "23"}},
     23,
     7,
     "",
     "",
     "local7",
     nullptr},
    {"kern claimed by a program: user",
     {{"MESSAGE", "forged kern"}, {"PRIORITY", "2"}, {"SYSLOG_FACILITY", "0"}, {"_TRANSPORT", "journal"}},
     1,
     2,
     "",
     "",
     "forged kern",
     nullptr},
    {"the kernel's own: kern",
     {{"MESSAGE", "usb 1-1: new device"},
      {"PRIORITY", "6"},
      {"SYSLOG_FACILITY", "0"},
      {"SYSLOG_IDENTIFIER", "kernel"},
      {"_TRANSPORT", "kernel"}},
     0,
     6,
     "kernel",
     "",
     "usb 1-1: new device",
     nullptr},
    {"a binary message: its bytes, escaped on the wire",
     {{"MESSAGE", std::string("a\nb\0c\x1b[1m\xff", 10)}, {"SYSLOG_IDENTIFIER", "bin"}},
     1,
     5,
     "bin",
     "",
     std::string("a\nb\0c\x1b[1m\xff", 10),
     "a#012b#000c#033[1m\xff"},
    {"no message", {{"SYSLOG_IDENTIFIER", "quiet"}, {"PRIORITY", "4"}}, 1, 4, "quiet", "", "", nullptr},
};

// All cases go through one journal and one queue, so the entries also have to come out in the
// order they were written.
TEST_F(JournalTest, EntriesAreForwardedWithTheirFields) {
    std::vector<JournalFields> entries;
    for (const FieldCase& c : kFieldCases) {
        entries.push_back(c.fields);
    }
    AppendJournalEntries(JournalFile(), entries);
    auto queue = OpenQueue();
    auto reader = OpenReader("");
    TakeAll(*reader, *queue);
    const std::vector<yelt::sender::Message> got = Queued(*queue);
    // Fatal, because the loop below uses the index of a message to find its case.
    ASSERT_EQ(got.size(), std::size(kFieldCases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const FieldCase& c = kFieldCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(got[i].facility, c.facility);
        EXPECT_EQ(got[i].severity, c.severity);
        EXPECT_EQ(got[i].appName, c.appName);
        EXPECT_EQ(got[i].procId, c.procId);
        EXPECT_EQ(got[i].text, c.text);
        EXPECT_EQ(got[i].host, kHost);
        EXPECT_FALSE(got[i].utcOffset.has_value());
        // The header stands before the text, so only the end of the wire form is compared: for the
        // text "comm", its last 4 bytes. An empty text compares nothing here.
        const std::string wire = WireText(yelt::sender::Format::kBsd, got[i], kDefaultMaxMessageBytes);
        const std::string wireText = c.wire != nullptr ? c.wire : c.text;
        EXPECT_EQ(wire.substr(wire.size() - wireText.size()), wireText);
    }
    EXPECT_EQ(counters_.journalReceived.load(), std::size(kFieldCases));
}

TEST_F(JournalTest, TheRecordsTimeIsTheEntrysRealtime) {
    // The stamp is 1798200000 seconds and 123456 microseconds. Its odd fraction would show a time
    // rounded to seconds or milliseconds on the way through the queue, as well as one taken from
    // the clock at reading.
    AppendJournalEntries(JournalFile(), {Entry("timed", {{"__REALTIME_TIMESTAMP", "1798200000123456"}})});
    auto queue = OpenQueue();
    auto reader = OpenReader("");
    TakeAll(*reader, *queue);
    const std::vector<yelt::sender::Message> got = Queued(*queue);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(got[0].time.time_since_epoch()).count(),
              1798200000123456);
}

// A datagram may begin with any byte: none passes for a journal entry (and
// so for facility kern), and each is read back as it was.
TEST(QueuedRecord, NoDatagramPassesForAJournalEntry) {
    // The most rewarding thing to imitate: a complete journal record of the kernel's. Its exact
    // bytes are then sent as a datagram.
    EntryFields kern;
    kern.facility = kFacilityKern;
    kern.severity = 0;
    kern.appName = "kernel";
    kern.text = "forged";
    const std::string journalForm = JournalRecordBytes(kern);
    // The short strings begin with NUL bytes and so need their lengths given; a plain literal
    // would end at the first NUL and be empty.
    const std::string datagrams[] = {journalForm, std::string("\0", 1), std::string("\0\0x", 3), std::string("\0J", 2),
                                     "<13>Dec  2 09:05:07 app: plain"};
    const auto now = std::chrono::system_clock::now();
    for (const std::string& datagram : datagrams) {
        SCOPED_TRACE(testing::PrintToString(datagram));
        // The datagram takes the way through the queue's form and, for comparison, is parsed
        // directly. Both must agree, so whatever SocketRecordBytes does to tell datagrams from
        // entries must be undone on reading.
        const yelt::sender::Message queued = ParseQueuedRecord(SocketRecordBytes(datagram), now, kHost);
        const yelt::sender::Message read = ParseRecord(datagram, now, kHost);
        EXPECT_NE(queued.facility, kFacilityKern);
        EXPECT_EQ(queued.facility, read.facility);
        EXPECT_EQ(queued.severity, read.severity);
        EXPECT_EQ(queued.appName, read.appName);
        EXPECT_EQ(queued.text, read.text);
    }
    // The same bytes without SocketRecordBytes do read as a kernel entry. This shows that the
    // first datagram above really had the journal's form, and that it is the socket's marking that
    // keeps it from passing.
    const yelt::sender::Message entry = ParseQueuedRecord(journalForm, now, kHost);
    EXPECT_EQ(entry.facility, kFacilityKern);
    EXPECT_EQ(entry.appName, "kernel");
    EXPECT_EQ(entry.text, "forged");
}

// `cursor` is looked at only when `taken` is true; for a refused text it is left empty.
struct CheckpointCase {
    const char* name;
    std::string text;
    bool taken;
    const char* cursor;
};

// The line of marks may lack its line feed, the cursor line may not: "s=ab;i=1" without one could
// be the beginning of a longer cursor and would pass for a whole one. A missing cursor line is
// accepted, but one with the label and nothing after it is refused, as is any text after the
// cursor line.
const CheckpointCase kCheckpointCases[] = {
    {"the earlier form", "12 20\n", true, ""},
    {"the earlier form without a line feed", "12 20", true, ""},
    {"with a cursor", "12 20\njournal s=ab;i=1;b=cd;m=2;t=3;x=4\n", true, "s=ab;i=1;b=cd;m=2;t=3;x=4"},
    {"a short cursor", "12 20\njournal s=ab;i=1\n", true, "s=ab;i=1"},
    {"a cursor cut short", "12 20\njournal s=ab;i=1", false, ""},
    {"an empty cursor", "12 20\njournal \n", false, ""},
    {"a blank in the cursor", "12 20\njournal s=a b\n", false, ""},
    {"a control byte in the cursor", "12 20\njournal s=a\x01\n", false, ""},
    {"another label", "12 20\ncursor s=ab\n", false, ""},
    {"a cursor too long", "12 20\njournal " + std::string(600, 'x') + "\n", false, ""},
    {"a line after the cursor", "12 20\njournal s=ab\nmore\n", false, ""},
};

TEST(Checkpoint, TheJournalCursorIsKeptWithTheMarks) {
    for (const CheckpointCase& c : kCheckpointCases) {
        SCOPED_TRACE(c.name);
        const std::optional<CheckpointMarks> marks = ParseCheckpoint(c.text);
        ASSERT_EQ(marks.has_value(), c.taken);
        if (marks) {
            EXPECT_EQ(marks->delivered, 12u);
            EXPECT_EQ(marks->sent, 20u);
            EXPECT_EQ(marks->journalCursor, c.cursor);
            // Parsed, formatted and parsed again, the cursor must be unchanged; this covers the
            // writer with the same cases, the empty cursor included.
            EXPECT_EQ(ParseCheckpoint(FormatCheckpoint(*marks))->journalCursor, c.cursor);
        }
    }
    // Without a cursor the second line is left out altogether, since the parser refuses an empty
    // one.
    EXPECT_EQ(FormatCheckpoint({1, 2, ""}), "1 2\n");
}

// `lost` is the saved cursor, `oldest` that of the first entry still there, and `says` only the
// beginning of the expected text.
struct MissingCase {
    const char* name;
    const char* lost;
    const char* oldest;
    const char* says;
};

// With the same s, the count is the gap between the i values: 9 - 5 - 1 = 3, 7 - 5 - 1 = 1, 9 - 8
// - 1 = 0. With different s the i values cannot be compared and t, in hexadecimal microseconds,
// gives a span: 66374103c3000 is 1798200000 seconds, 12:00:00, and the other is 1048576
// microseconds later, shown as 12:00:01. When t runs backwards (30 to 20) or there are no fields,
// nothing can be said.
const MissingCase kMissingCases[] = {
    {"one sequence", "s=aa;i=5;t=10", "s=aa;i=9;t=20", "up to 3 entries are missing"},
    {"one sequence, one between", "s=aa;i=5;t=10", "s=aa;i=7;t=20", "up to 1 entry is missing"},
    {"one sequence, the next", "s=aa;i=8;t=10", "s=aa;i=9;t=20", "no entry is missing"},
    {"another sequence, earlier", "s=bb;i=5;t=66374103c3000", "s=aa;i=1;t=66374104c3000",
     "entries written from 2026-12-25T12:00:00Z to 2026-12-25T12:00:01Z may be missing, how many is unknown"},
    {"another sequence, later", "s=bb;i=5;t=30", "s=aa;i=1;t=20", "how many entries are missing is unknown"},
    {"not a cursor", "nonsense", "s=aa;i=1;t=20", "how many entries are missing is unknown"},
};

TEST(JournalCursor, WhatALostCursorTellsOfTheEntriesMissing) {
    for (const MissingCase& c : kMissingCases) {
        SCOPED_TRACE(c.name);
        const std::string says = MissingEntries(ReadCursorFields(c.lost), ReadCursorFields(c.oldest));
        EXPECT_EQ(says.substr(0, std::string_view(c.says).size()), c.says) << says;
    }
}

TEST_F(JournalTest, AFirstStartTakesTheEntriesToComeOrEveryOneWithTheOption) {
    for (const bool fromOldest : {false, true}) {
        SCOPED_TRACE(fromOldest ? "from the oldest" : "from the end");
        // A directory of its own for each round: the fixture's lasts for the whole test, and the
        // second round would find the first one's journal and queue in it.
        const orvanel::test::TempDir dir;
        const fs::path journal = dir / "j";
        AppendJournalEntries(journal / "remote.journal", Entries("first", 0, 3));
        auto queue = OpenQueue(dir / "q");
        auto reader = OpenReader("", fromOldest, journal);
        TakeAll(*reader, *queue);
        // Written while the reader is open, so this also shows that it notices entries added after
        // it reached the end. From the end it gets only 3 and 4, from the oldest 0 to 4.
        AppendJournalEntries(journal / "remote.journal", Entries("first", 3, 5));
        TakeAll(*reader, *queue);
        EXPECT_EQ(Texts(*queue), TextsOf("first", fromOldest ? 0 : 3, 5));
    }
}

// The cursor goes with the checkpoint: a new run reads on after the last
// entry taken in, the entry at the cursor not again; a first start that
// stops before any entry came still resumes where it began.
TEST_F(JournalTest, ANewRunReadsOnAfterTheSavedCursor) {
    AppendJournalEntries(JournalFile(), Entries("run", 0, 2));
    {
        auto queue = OpenQueue();
        auto reader = OpenReader("", false);
        TakeAll(*reader, *queue);
        // Sync saves the cursor with the checkpoint although no record was queued; the next run
        // depends on it.
        ASSERT_EQ(queue->Sync(), 0);
        EXPECT_TRUE(Texts(*queue).empty());
    }
    // Written while no reader is open. A second start that began at the end again would skip these
    // three, so they arrive only if the saved cursor is used.
    AppendJournalEntries(JournalFile(), Entries("run", 2, 5));
    {
        auto queue = OpenQueue();
        ASSERT_FALSE(queue->JournalCursor().empty());
        auto reader = OpenReader(queue->JournalCursor(), false);
        EXPECT_NE(reader->Description().find("after its saved cursor"), std::string::npos);
        TakeAll(*reader, *queue);
        ASSERT_EQ(queue->Sync(), 0);
        EXPECT_EQ(Texts(*queue), TextsOf("run", 2, 5));
    }
    AppendJournalEntries(JournalFile(), Entries("run", 5, 6));
    auto queue = OpenQueue();
    auto reader = OpenReader(queue->JournalCursor(), false);
    TakeAll(*reader, *queue);
    // The queue still holds what the second run took, so the third adds only "run 5"; a reader
    // that took the entry at the cursor again would show "run 4" twice.
    EXPECT_EQ(Texts(*queue), TextsOf("run", 2, 6));
}

// A first start on a journal with no entry yet keeps its place too: a run
// stopped (or killed) before the first entry came does not skip it.
TEST_F(JournalTest, AFirstStartOnAnEmptyJournalKeepsItsPlace) {
    // The directory has to exist before the reader opens it, and no entry has been appended yet
    // that would have brought it about.
    fs::create_directories(JournalDir());
    {
        auto queue = OpenQueue();
        auto reader = OpenReader("", false);
        TakeAll(*reader, *queue);
        ASSERT_EQ(queue->Sync(), 0);
    }
    AppendJournalEntries(JournalFile(), Entries("early", 0, 2));
    auto queue = OpenQueue();
    // `fromOldest` is false here too, so a start treated as a first one would pass over both
    // entries. They come only because the first run left its place behind.
    auto reader = OpenReader(queue->JournalCursor(), false);
    TakeAll(*reader, *queue);
    EXPECT_EQ(Texts(*queue), TextsOf("early", 0, 2));
}

// A cursor that the journal no longer has (another journal's, or its file
// gone): the reader reads on from the oldest entry there, with one line.
TEST_F(JournalTest, ALostCursorResumesAtTheOldestEntryWithALine) {
    struct Case {
        const char* name;
        bool removeOldFile;
    };
    for (const Case& c : {Case{"another journal's cursor", false}, Case{"its file removed", true}}) {
        SCOPED_TRACE(c.name);
        const orvanel::test::TempDir dir;
        AppendJournalEntries(dir / "old/old.journal", Entries("old", 0, 3));
        // Kept outside the block, so that the old reader and queue are closed before the journal
        // file is removed and the cursor is used elsewhere.
        std::string cursor;
        {
            auto queue = OpenQueue(dir / "q0");
            auto reader = OpenReader("", true, dir / "old");
            TakeAll(*reader, *queue);
            ASSERT_EQ(queue->Sync(), 0);
            cursor = queue->JournalCursor();
        }
        ASSERT_FALSE(cursor.empty());
        // Either a different directory, whose journal never had the cursor's entry, or the same
        // directory with its file replaced.
        const fs::path now = c.removeOldFile ? dir / "old" : dir / "new";
        if (c.removeOldFile) {
            fs::remove(dir / "old/old.journal");
        }
        AppendJournalEntries(now / "new.journal", Entries("new", 0, 2));
        const orvanel::test::SyslogCapture log;
        // A new queue, so that its texts are those of this reader alone; the cursor is handed over
        // directly and not read from the queue.
        auto queue = OpenQueue(dir / "q1");
        // With `fromOldest` false, getting both new entries shows that a lost cursor leads to the
        // oldest entry regardless of that option.
        auto reader = OpenReader(cursor, false, now);
        TakeAll(*reader, *queue);
        EXPECT_EQ(Texts(*queue), TextsOf("new", 0, 2));
        EXPECT_NE(log.Text().find("the journal no longer has the entry of the cursor " + cursor +
                                  " (rotated away, or of another journal); reading on from the oldest entry there: "),
                  std::string::npos)
            << log.Text();
        EXPECT_NE(reader->Description().find("the saved cursor's entry is gone"), std::string::npos);
    }
}

struct OwnCase {
    const char* name;
    JournalFields fields;
    bool forwarded;
};

TEST_F(JournalTest, TheServicesOwnEntriesAreNotForwarded) {
    char exe[4096];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::string self(exe, static_cast<std::size_t>(n));
    const std::string pid = std::to_string(::getpid());
    const std::string boot = orvanel::test::ThisBootId();
    // The executable alone is enough, whatever the process number. Without _EXE, the process
    // number counts only together with this boot's id, since numbers are used again after a
    // restart. An _EXE that names another program outweighs both. The identifier proves nothing,
    // as any program may set it.
    const OwnCase cases[] = {
        {"this executable", {{"_EXE", self}, {"_PID", "1"}}, false},
        {"this process, this boot", {{"_PID", pid}, {"_BOOT_ID", boot}}, false},
        {"this process number in another boot", {{"_PID", pid}}, true},
        {"another executable of this process number",
         {{"_EXE", "/usr/bin/other"}, {"_PID", pid}, {"_BOOT_ID", boot}},
         true},
        {"its name claimed by another program", {{"SYSLOG_IDENTIFIER", "orvanel-client"}, {"_PID", "1"}}, true},
    };
    std::vector<JournalFields> entries;
    std::vector<std::string> expected;
    for (const OwnCase& c : cases) {
        // The case's name is also its message, so the texts in the queue tell which cases were
        // forwarded.
        entries.push_back(Entry(c.name, c.fields));
        if (c.forwarded) {
            expected.push_back(c.name);
        }
    }
    AppendJournalEntries(JournalFile(), entries);
    auto queue = OpenQueue();
    auto reader = OpenReader("");
    TakeAll(*reader, *queue);
    EXPECT_EQ(Texts(*queue), expected);
    EXPECT_EQ(counters_.journalOwn.load(), 2u);
}

// The level and application filters as for the socket's records; the
// cursor passes the entries they hold back, so that a new run does not read
// them again.
TEST_F(JournalTest, TheFiltersApplyAndTheCursorPassesWhatTheyHoldBack) {
    struct Case {
        const char* text;
        const char* priority;
        const char* identifier;
        bool passes;
    };
    // An entry has to pass both filters: "info of myapp" fails by its level, "err of other" by its
    // application. The last case is held back on purpose, so that the cursor has to move beyond
    // the last entry queued.
    const Case cases[] = {
        {"err of myapp", "3", "myapp", true},
        {"info of myapp", "6", "myapp", false},
        {"err of other", "3", "other", false},
        {"crit of myapp", "2", "myapp", true},
        {"err of Myapp: case counts", "3", "Myapp", false},
        {"err, last, held back", "3", "nobody", false},
    };
    RecordFilter filter;
    // Cleared first, so that only crit (2) and err (3) are let through.
    filter.severities.reset();
    filter.severities.set(2).set(3);
    filter.applications = {"myapp"};
    std::vector<JournalFields> entries;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        entries.push_back({{"MESSAGE", c.text}, {"PRIORITY", c.priority}, {"SYSLOG_IDENTIFIER", c.identifier}});
        if (c.passes) {
            expected.push_back(c.text);
        }
    }
    AppendJournalEntries(JournalFile(), entries);
    std::string cursor;
    {
        auto queue = OpenQueue();
        auto reader = OpenReader("");
        TakeAll(*reader, *queue, filter);
        EXPECT_EQ(Texts(*queue), expected);
        // Six cases less the two that pass: 4 held back.
        EXPECT_EQ(counters_.filteredOut.load(), std::size(cases) - expected.size());
        ASSERT_EQ(queue->Sync(), 0);
    }
    auto queue = OpenQueue();
    const std::uint64_t before = queue->Records();
    auto reader = OpenReader(queue->JournalCursor());
    // Without the filter this time: had the cursor stopped at "crit of myapp", the two entries
    // after it would now be queued and the count would grow.
    TakeAll(*reader, *queue);
    EXPECT_EQ(queue->Records(), before) << "held back entries were read again";
}

// A full disk: the reader pauses, takes nothing and drops nothing, and once
// the disk has room reads on from its cursor: every entry once, in order.
TEST_F(JournalTest, AFullDiskPausesTheReaderWhichReadsOnFromItsCursor) {
    // Only the queue lies on the small disk. The journal stays outside it, so that entries can
    // still be written while the queue has no room.
    const fs::path disk = dir_ / "disk";
    const orvanel::test::SmallTmpfs tmpfs(disk, "size=256k");
    // Mounting may not be permitted where the tests run; the test is then skipped, not failed.
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << tmpfs.Error();
    }
    AppendJournalEntries(JournalFile(), Entries("full", 0, 3));
    auto queue = OpenQueue(disk / "q");
    auto reader = OpenReader("");
    TakeAll(*reader, *queue);
    ASSERT_EQ(queue->Sync(), 0);
    orvanel::test::FillDisk(disk, "filler");
    // 37 entries of more than 2000 bytes each, over 74000 in all: too much to slip into a
    // remainder of space, yet within the 256 KB once the filler is gone.
    std::vector<JournalFields> big;
    for (int i = 3; i < 40; ++i) {
        big.push_back(Entry("full " + std::to_string(i) + " " + std::string(2000, 'x')));
    }
    AppendJournalEntries(JournalFile(), big);
    const orvanel::test::SyslogCapture log;
    // The instants are handed to the reader instead of being waited for. The second attempt, a
    // second later, still finds the disk full and must belong to the same pause, so the count
    // stays at 1.
    const Clock::time_point start = Clock::now();
    TakeAll(*reader, *queue, {}, start);
    TakeAll(*reader, *queue, {}, start + std::chrono::seconds(1));
    EXPECT_EQ(counters_.journalPauses.load(), 1u);
    // Still the three from before: no part of the new entries was taken in.
    EXPECT_EQ(queue->Records(), 3u);
    EXPECT_NE(log.Text().find("the journal's reader pauses: the disk queue refuses records (No space left on device)"),
              std::string::npos)
        << log.Text();

    fs::remove(disk / "filler");
    TakeAll(*reader, *queue, {}, start + std::chrono::seconds(2));
    std::vector<std::string> expected = TextsOf("full", 0, 3);
    for (int i = 3; i < 40; ++i) {
        expected.push_back("full " + std::to_string(i) + " " + std::string(2000, 'x'));
    }
    EXPECT_EQ(Texts(*queue), expected);
    EXPECT_NE(log.Text().find("the journal's reader reads on: the disk queue takes records again"), std::string::npos);
    // Reading on ends the pause and does not count as another.
    EXPECT_EQ(counters_.journalPauses.load(), 1u);
}

}  // namespace
}  // namespace orvanel::client
