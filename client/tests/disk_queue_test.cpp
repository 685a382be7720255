// The disk queue: what one run appends and does not deliver, the next run
// reads again; a torn end is cut off; past the cap the oldest go, counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "disk_queue.h"
#include "support/case_name.h"
#include "support/read_only_bind.h"
#include "support/small_tmpfs.h"

namespace orvanel::client {
namespace {

namespace stdfs = std::filesystem;

// Gives each test a directory of its own under /tmp. The spool is the subdirectory q, which
// opening the queue creates, so a test with several cases can remove it and start over.
class DiskQueueTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/orvanel-queue-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { stdfs::remove_all(dir_); }

    // Opening the same q again plays the part of a new run. The earlier queue must be destroyed
    // first, since a spool in use is refused.
    std::unique_ptr<DiskQueue> Open(std::uint64_t cap = kDefaultQueueCapBytes) {
        std::string error;
        auto q = DiskQueue::Open({(dir_ / "q").string(), cap}, &error);
        EXPECT_TRUE(q) << error;
        return q;
    }

    // Records from to to - 1. Text and time both derive from the index, so a record read back can
    // be checked against its number; a text longer than size is not cut.
    static std::vector<IncomingRecord> Records(int from, int to, size_t size = 20) {
        std::vector<IncomingRecord> v;
        for (int i = from; i < to; ++i) {
            std::string text = "record " + std::to_string(i);
            text.resize(std::max(size, text.size()), '.');
            v.push_back({text, 1000 + i});
        }
        return v;
    }

    // Everything from the start on, by reading as the sender does.
    static std::vector<QueuedRecord> ReadAll(DiskQueue& q) {
        std::vector<QueuedRecord> out;
        QueuePosition cursor = q.Start();
        for (;;) {
            const size_t before = out.size();
            // Read appends to out and moves the cursor, so a call that adds nothing marks the end.
            // Seven at a time makes the reading cross batch borders. Nothing is marked delivered
            // by it.
            q.Read(&cursor, 7, 1 << 20, &out);
            if (out.size() == before) {
                return out;
            }
        }
    }

    // Must build the same text as Records does for the same index and size.
    static std::string Text(int i, size_t size = 20) {
        std::string text = "record " + std::to_string(i);
        text.resize(std::max(size, text.size()), '.');
        return text;
    }

    stdfs::path dir_;
};

TEST_F(DiskQueueTest, ANewRunResumesAtTheFirstUndeliveredRecord) {
    struct Case {
        const char* name;
        std::uint64_t delivered;
        bool synced;  // the checkpoint was written before the run ended
    };
    // The last case loses its mark of 6 with the run, because only Sync writes the checkpoint.
    constexpr Case kCases[] = {{"none delivered", 0, true},
                               {"some delivered", 4, true},
                               {"all delivered", 10, true},
                               {"delivered, checkpoint not written", 6, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(dir_ / "q");
        {
            // The inner scope ends the first run: the queue is closed before the next Open.
            auto q = Open();
            ASSERT_EQ(q->Append(Records(0, 10)), 0);
            // The argument is the first number not delivered, so 4 covers records 0 to 3 and
            // leaves 4 to 9.
            q->Delivered(c.delivered);
            if (c.synced) {
                ASSERT_EQ(q->Sync(), 0);
            }
        }
        auto q = Open();
        // Without the checkpoint the next run starts from 0 and reads all ten again: records may
        // be sent twice, but none is skipped.
        const std::uint64_t from = c.synced ? c.delivered : 0;
        std::vector<QueuedRecord> got = ReadAll(*q);
        ASSERT_EQ(got.size(), 10 - from);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].position.seq, from + i);
            EXPECT_EQ(got[i].bytes, Text(static_cast<int>(from + i)));
            EXPECT_EQ(got[i].receivedMicros, static_cast<std::int64_t>(1000 + from + i));
        }
        EXPECT_EQ(q->Undelivered(), 10 - from);
        // Numbers go on where the earlier run stopped.
        ASSERT_EQ(q->Append(Records(10, 11)), 0);
        // Records counts the numbers given out, delivered ones included, so it is 11 in each case.
        EXPECT_EQ(q->Records(), 11u);
    }
}

TEST_F(DiskQueueTest, ATornEndIsCutOffAndTheRestIsKept) {
    struct Case {
        const char* name;
        std::string tail;
    };
    // What a crash can leave behind the last whole record. The third tail gives its length of 19
    // because its zero bytes would otherwise end the string at the first of them.
    const Case kCases[] = {
        {"half a header", std::string(7, '\x01')},
        {"zeros after a power loss", std::string(4096, '\0')},
        {"a header whose bytes are missing", std::string("\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0abc", 19)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(dir_ / "q");
        {
            auto q = Open();
            ASSERT_EQ(q->Append(Records(0, 5)), 0);
            ASSERT_EQ(q->Sync(), 0);
        }
        for (const auto& e : stdfs::directory_iterator(dir_ / "q")) {
            // Only segments that hold something get the tail; the checkpoint stays as it was
            // written.
            if (e.path().extension() == ".seg" && stdfs::file_size(e.path()) > 0) {
                std::ofstream(e.path(), std::ios::app | std::ios::binary) << c.tail;
            }
        }
        auto q = Open();
        // The open must have cut the tail off by now: records 5 and 6 appended behind it would
        // follow damaged bytes.
        ASSERT_EQ(q->Append(Records(5, 7)), 0);
        std::vector<QueuedRecord> got = ReadAll(*q);
        ASSERT_EQ(got.size(), 7u);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, Text(static_cast<int>(i)));
        }
    }
}

TEST_F(DiskQueueTest, PastTheCapTheOldestAreDroppedAndCounted) {
    struct Case {
        const char* name;
        std::uint64_t cap;
        int records;
        size_t size;
    };
    constexpr Case kCases[] = {
        {"small cap, many records", 64 * 1024, 3000, 100},
        {"records larger than a segment", 32 * 1024, 50, 6000},
        {"within the cap", 1 << 20, 500, 100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(dir_ / "q");
        auto q = Open(c.cap);
        // Batches of ten, so the record counts in the cases have to be multiples of ten.
        for (int i = 0; i < c.records; i += 10) {
            ASSERT_EQ(q->Append(Records(i, i + 10, c.size)), 0);
        }
        // The queue may pass the cap by one batch at the most, taken here as ten records with 24
        // bytes each besides the text: 65536 + 1240 for the first case.
        EXPECT_LE(q->Bytes(), c.cap + 10 * (c.size + 24));
        std::vector<QueuedRecord> got = ReadAll(*q);
        // What is missing is exactly what was counted, and it is the oldest.
        EXPECT_EQ(got.size() + q->Dropped(), static_cast<size_t>(c.records));
        ASSERT_FALSE(got.empty());
        // Numbers start at 0, so if the oldest went, the first number left equals the count of
        // those dropped.
        EXPECT_EQ(got.front().position.seq, q->Dropped());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, Text(static_cast<int>(q->Dropped() + i), c.size));
        }
        // True of the last case only: 500 records of 116 bytes make 58000, well below 1 MiB. The
        // others need about 300 KB or more against caps of 64 and 32 KiB.
        if (c.cap >= static_cast<std::uint64_t>(c.records) * (c.size + 16)) {
            EXPECT_EQ(q->Dropped(), 0u);
        }
    }
}

TEST_F(DiskQueueTest, DeliveredSegmentsAreRemoved) {
    auto q = Open(64 * 1024);  // 8 KiB segments
    // At least 40000 bytes in segments of 8 KiB, so there are several to remove.
    ASSERT_EQ(q->Append(Records(0, 400, 100)), 0);
    ASSERT_EQ(q->Sync(), 0);
    auto segments = [&] {
        int n = 0;
        for (const auto& e : stdfs::directory_iterator(dir_ / "q")) {
            n += e.path().extension() == ".seg";
        }
        return n;
    };
    const int before = segments();
    EXPECT_GT(before, 2);
    q->Delivered(400);
    // The segments are counted after Sync, not straight after Delivered, so the test does not
    // depend on which of the two removes them.
    ASSERT_EQ(q->Sync(), 0);
    EXPECT_LE(segments(), 1);  // the one appended to stays while less than half full
    EXPECT_EQ(q->Undelivered(), 0u);
}

struct RefusedCase {
    const char* name;
    std::size_t recordSize;  // the batch is cut short inside a record, or refused whole
    int count;
};

// Both batches, of 60000 and 72000 bytes, are far larger than the 12000 bytes of room the test
// leaves them.
constexpr RefusedCase kRefusedCases[] = {
    {"small records", 100, 600},
    {"records larger than a page", 9000, 8},
};

// A full disk refuses a batch part of the way in: what is in the queue is
// whole records, and the rest appended once there is room reads back after
// them in order.
TEST_F(DiskQueueTest, WhatAFullDiskRefusedIsAppendedWholeOnceThereIsRoom) {
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(c.name);
        const stdfs::path disk = dir_ / c.name;
        // Declared before the queue and so destroyed after it: the queue is gone before the mount
        // object is.
        const orvanel::test::SmallTmpfs tmpfs(disk, "size=128k");
        if (!tmpfs.Mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Error();
        }
        std::string error;
        auto q = DiskQueue::Open({(disk / "q").string(), kDefaultQueueCapBytes}, &error);
        ASSERT_TRUE(q) << error;
        // Two records go in while there is still room, so the refused batch follows on from
        // records already stored.
        ASSERT_EQ(q->Append(Records(0, 2, c.recordSize)), 0);
        // Room for less than the batch.
        orvanel::test::FillDisk(disk, "filler");
        // Shortening the filler gives the full disk back some 12000 bytes.
        stdfs::resize_file(disk / "filler", stdfs::file_size(disk / "filler") - 12000);
        const std::vector<IncomingRecord> batch = Records(2, 2 + c.count, c.recordSize);
        // Starts at the whole batch, so that an Append that left it unset would be noticed: the
        // second call would add nothing and the count below would fall short.
        std::size_t appended = batch.size();
        ASSERT_EQ(q->Append(batch, &appended), ENOSPC);
        stdfs::remove(disk / "filler");
        // Only the records from appended on go in again; appending the whole batch would store
        // twice those that had fitted.
        ASSERT_EQ(
            q->Append(std::vector<IncomingRecord>(batch.begin() + static_cast<std::ptrdiff_t>(appended), batch.end())),
            0);
        const std::vector<QueuedRecord> all = ReadAll(*q);
        ASSERT_EQ(all.size(), static_cast<size_t>(2 + c.count));
        for (int i = 0; i < 2 + c.count; ++i) {
            ASSERT_EQ(all[i].bytes, Text(i, c.recordSize)) << "record " << i;
        }
        // And a new run finds the same.
        q.reset();
        q = DiskQueue::Open({(disk / "q").string(), kDefaultQueueCapBytes}, &error);
        ASSERT_TRUE(q) << error;
        EXPECT_EQ(ReadAll(*q).size(), static_cast<size_t>(2 + c.count));
    }
}

// Two runs on one spool would both send everything.
TEST_F(DiskQueueTest, ASecondOpenOfTheSameSpoolIsRefused) {
    auto first = Open();
    std::string error;
    EXPECT_FALSE(DiskQueue::Open({(dir_ / "q").string(), kDefaultQueueCapBytes}, &error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // Destroying the first queue frees the spool, so the refusal lasts no longer than the run that
    // holds it.
    first.reset();
    EXPECT_TRUE(Open());
}

// A disk with less room than the records: what fits goes in, and once the
// records on disk are delivered their room is taken again, the segment
// appended to included.
TEST_F(DiskQueueTest, ANearlyFullDiskTakesWhatFitsAndGivesBackWhatIsDelivered) {
    const stdfs::path disk = dir_ / "disk";
    const orvanel::test::SmallTmpfs tmpfs(disk, "size=512k");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Error();
    }
    std::string error;
    auto q = DiskQueue::Open({(disk / "q").string(), kDefaultQueueCapBytes}, &error);
    ASSERT_TRUE(q) << error;
    orvanel::test::FillDisk(disk, "filler");
    // Leaves 100 KiB of room, while the cap is the default one, so it is the disk that limits the
    // queue here.
    stdfs::resize_file(disk / "filler", stdfs::file_size(disk / "filler") - 100 * 1024);
    const std::vector<IncomingRecord> batch = Records(0, 1000, 1000);  // ten times the room
    int next = 0;
    // The bound ends the test if the queue stops making progress. Forty rounds suffice if each
    // takes 25 records on average.
    for (int round = 0; round < 40 && next < 1000; ++round) {
        std::size_t appended = 0;
        const std::vector<IncomingRecord> rest(batch.begin() + next, batch.end());
        const int e = q->Append(rest, &appended);
        ASSERT_TRUE(e == 0 || e == ENOSPC) << std::strerror(e);
        // A full disk may cut a batch short, but once everything before it is delivered, at least
        // one record must fit. Nothing appended would mean that the room was not given back.
        ASSERT_TRUE(e == 0 || appended > 0) << "round " << round << ": nothing appended at " << next;
        // next is the first record not yet stored, so the following round offers only the rest.
        next += static_cast<int>(appended);
        // All of it sent and delivered.
        QueuePosition cursor = q->Start();
        std::vector<QueuedRecord> got;
        for (;;) {
            const size_t before = got.size();
            q->Read(&cursor, 100, 1 << 20, &got);
            if (got.size() == before) {
                break;
            }
        }
        // Records is one past the last number, so this marks everything appended so far as
        // delivered.
        q->Delivered(q->Records());
        ASSERT_EQ(q->Sync(), 0);
    }
    EXPECT_EQ(next, 1000);
    EXPECT_EQ(q->Undelivered(), 0u);
    // A refused record is not a dropped one: the caller still has it and appends it later.
    EXPECT_EQ(q->Dropped(), 0u);
}

// Past the cap, records that were sent and not yet acknowledged may well have
// arrived: they are not counted with those that were never sent.
TEST_F(DiskQueueTest, AtTheCapRecordsAlreadySentAreNotCountedAsNeverSent) {
    auto q = Open(32 * 1024);  // 4 KiB segments
    ASSERT_EQ(q->Append(Records(0, 100, 100)), 0);
    // Covers numbers 0 to 99: the argument is one past the last record sent.
    q->Sent(100);  // all written to the server, none acknowledged yet
    // Brings the total to more than 50000 bytes against a cap of 32768, so the oldest must go.
    ASSERT_EQ(q->Append(Records(100, 500, 100)), 0);
    const std::vector<QueuedRecord> got = ReadAll(*q);
    ASSERT_FALSE(got.empty());
    const std::uint64_t gone = got.front().position.seq;
    // Makes sure that the dropping went past the sent records; otherwise the count below would
    // show nothing.
    ASSERT_GT(gone, 100u);
    // If the first record left were 250, then 250 would be gone, 100 of them sent, and 150
    // counted.
    EXPECT_EQ(q->Dropped(), gone - 100);
}

// What a sender reads while the records are fresh (from memory, as far as it
// keeps them) is what a new run reads from the segments: the same records at
// the same places, whatever the batch it asks for.
TEST_F(DiskQueueTest, RecordsReadAsTheyAreAppendedAreThoseReadBackFromTheSegments) {
    // More than is kept in memory, in segments of 1 MiB, of several sizes.
    constexpr int kRecords = 3000;
    // Every seventh record has 9000 bytes, the others 40 to 3039. All 3000 together come to about
    // 7.8 million bytes, which stays under the cap of 8 MiB, so none is dropped.
    auto sizeOf = [](int i) { return static_cast<size_t>(i % 7 == 0 ? 9000 : 40 + (i * 37) % 3000); };
    struct Batch {
        std::size_t records, bytes;
    };
    // The first batch limits both ways, the second in effect by records only, the third by bytes:
    // a single 9000-byte record nearly fills its 10000.
    for (const Batch batch : {Batch{512, 256 * 1024}, Batch{3, 1 << 20}, Batch{1000, 10000}}) {
        SCOPED_TRACE(std::to_string(batch.records) + " records, " + std::to_string(batch.bytes) + " bytes a batch");
        std::vector<QueuedRecord> fresh;
        {
            auto q = Open(8u << 20);
            QueuePosition cursor = q->Start();
            for (int i = 0; i < kRecords; i += 50) {
                std::vector<IncomingRecord> in;
                for (int j = i; j < i + 50; ++j) {
                    in.push_back({Text(j, sizeOf(j)), 1000 + j});
                }
                ASSERT_EQ(q->Append(in), 0);
                // The sender is some batches behind now and then.
                if (i % 200 == 0) {
                    // One read to four appends of 50 records. With three records a batch the
                    // cursor falls far behind, so it has to go from the segments to what is kept
                    // in memory on its way.
                    q->Read(&cursor, batch.records, batch.bytes, &fresh);
                }
            }
            // The start value differs from any real size, so the loop is entered; it ends when a
            // read adds nothing.
            for (std::size_t before = ~0u; before != fresh.size();) {
                before = fresh.size();
                q->Read(&cursor, batch.records, batch.bytes, &fresh);
            }
            ASSERT_EQ(q->Sync(), 0);
        }
        auto q = Open(8u << 20);
        const std::vector<QueuedRecord> stored = ReadAll(*q);
        ASSERT_EQ(fresh.size(), static_cast<std::size_t>(kRecords));
        ASSERT_EQ(stored.size(), fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            ASSERT_EQ(fresh[i].bytes, Text(static_cast<int>(i), sizeOf(static_cast<int>(i)))) << i;
            ASSERT_EQ(fresh[i].bytes, stored[i].bytes) << i;
            ASSERT_EQ(fresh[i].receivedMicros, stored[i].receivedMicros) << i;
            ASSERT_EQ(fresh[i].position.seq, stored[i].position.seq) << i;
            // Segment and offset must agree too, not only the contents: a position handed out for
            // a record in memory has to name its place on disk.
            ASSERT_EQ(fresh[i].position.segment, stored[i].position.segment) << i;
            ASSERT_EQ(fresh[i].position.offset, stored[i].position.offset) << i;
        }
        stdfs::remove_all(dir_ / "q");
    }
}

// Two producers (the socket's records and another source) append at once
// while a third thread syncs: each record is kept once, under a number of
// its own, and a new run reads every one of them back.
TEST_F(DiskQueueTest, RecordsAppendedFromTwoThreadsWhileAThirdSyncsAreEachKeptOnce) {
    constexpr int kPerProducer = 3000;
    constexpr int kBatch = 10;
    std::set<std::string> expected;
    {
        auto q = Open(4u << 20);  // segments of 512 KiB: several are begun meanwhile
        std::atomic<bool> done{false};
        // Failures in the threads are counted here and checked by the main thread after the joins.
        std::atomic<int> failures{0};
        auto produce = [&](char who) {
            for (int i = 0; i < kPerProducer; i += kBatch) {
                std::vector<IncomingRecord> batch;
                for (int j = i; j < i + kBatch; ++j) {
                    // The leading letter keeps the two producers' texts apart, so a lost or
                    // doubled record shows in the comparison at the end.
                    batch.push_back({who + std::string(" ") + Text(j, 200), j});
                }
                if (q->Append(batch) != 0) {
                    ++failures;
                }
            }
        };
        std::thread syncer([&] {
            // Syncs without a pause, so that it meets appends at as many different moments as
            // possible.
            while (!done) {
                if (q->Sync() != 0) {
                    ++failures;
                }
            }
        });
        std::thread a(produce, 'a'), b(produce, 'b');
        a.join();
        b.join();
        // Set only after both producers have ended, so the syncer runs beside them the whole time;
        // it must be set before the join, which would otherwise wait for ever.
        done = true;
        syncer.join();
        ASSERT_EQ(failures, 0);
        ASSERT_EQ(q->Sync(), 0);
        EXPECT_EQ(q->Records(), 2u * kPerProducer);
    }
    for (const char who : {'a', 'b'}) {
        for (int j = 0; j < kPerProducer; ++j) {
            expected.insert(who + std::string(" ") + Text(j, 200));
        }
    }
    auto q = Open(4u << 20);
    const std::vector<QueuedRecord> got = ReadAll(*q);
    std::set<std::string> texts;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Numbers without a gap or a repeat show that no two appends were given the same one.
        ASSERT_EQ(got[i].position.seq, i);
        texts.insert(got[i].bytes);
    }
    // Neither check is enough alone: the count would miss one record lost and another doubled, and
    // the set would miss a doubled one.
    EXPECT_EQ(got.size(), 2u * kPerProducer);
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(q->Dropped(), 0u);
}

}  // namespace
}  // namespace orvanel::client

namespace orvanel::client {
namespace {

// Spools that an earlier run left, damaged by hand: each case damages one and
// names the records that are gone for good; the queue opens, reads the rest
// once each and in order, counts what is gone as dropped, and says so in one
// line.
using Lost = std::set<int>;

// With 300 bytes of text each, the 40 records fill more than two segments of 4 KiB, which the
// cases need.
constexpr int kSpoolRecords = 40;
constexpr size_t kSpoolRecordBytes = 300;

// Each text has the same length, so the damage can work out where a record begins and ends. The
// space after the number ends it for stoi.
std::string SpoolText(int i) {
    std::string text = "record " + std::to_string(i) + " ";
    text.resize(kSpoolRecordBytes, '.');
    return text;
}

std::vector<stdfs::path> SegmentFiles(const stdfs::path& q) {
    std::vector<stdfs::path> files;
    for (const auto& e : stdfs::directory_iterator(q)) {
        if (e.path().extension() == ".seg" && e.is_regular_file()) {
            files.push_back(e.path());
        }
    }
    // Directory order is arbitrary; the names are padded with zeros, so sorting them also sorts by
    // first record number.
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadBytes(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const stdfs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The file that holds record i, and where its text begins there.
std::pair<stdfs::path, size_t> Find(const stdfs::path& q, int i) {
    // Looks for the text itself, without parsing the format, so it works on segments of either
    // format. The record must still be undamaged when it is looked up.
    for (const stdfs::path& f : SegmentFiles(q)) {
        const std::string data = ReadBytes(f);
        if (size_t at = data.find(SpoolText(i)); at != std::string::npos) {
            return {f, at};
        }
    }
    // ASSERT cannot be used in a function that returns a value; this reports the failure and goes
    // on with an empty path.
    ADD_FAILURE() << "record " << i << " is in no segment";
    return {};
}

// The bytes in front of each record's text: its header.
size_t RecordHeaderBytes(const stdfs::path& q) { return Find(q, 1).second - Find(q, 0).second - kSpoolRecordBytes; }

std::uint64_t NameNumber(const stdfs::path& p) { return std::stoull(p.stem().string()); }

// The value's bytes as they lie in memory, in this machine's order.
template <typename T>
std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A record as the earlier version wrote it: no number, no file header.
std::string EarlierRecord(std::int64_t micros, const std::string& bytes) {
    // The check value runs over the time and the text, and the length is mixed in last. In the
    // file come length, check value, time and text, so 16 bytes precede the text.
    std::uint32_t h = 2166136261u;
    for (const char c : Bytes(micros) + bytes) {
        // The cast matters for bytes above 0x7f: a signed char would be widened with ones and
        // change the upper bits of h.
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    h ^= static_cast<std::uint32_t>(bytes.size());
    return Bytes(static_cast<std::uint32_t>(bytes.size())) + Bytes(h) + Bytes(micros) + bytes;
}

struct DamageCase {
    const char* name;
    // Changes the spool while no queue has it open, and returns the numbers of the records that
    // this must cost.
    Lost (*damage)(const stdfs::path& q);
    const char* logged;  // a part of the one line the open writes; nullptr: none
    int delivered = 0;   // the records before this are delivered
};

const DamageCase kDamageCases[] = {
    {"a stray name of twenty letters",
     [](const stdfs::path& q) {
         // Has the right length and suffix, so only the test for digits refuses it. As a copy of a
         // real segment it would bring records a second time if it were read.
         stdfs::copy_file(SegmentFiles(q).front(), q / "abcdefghijklmnopqrst.seg");
         return Lost{};
     },
     "abcdefghijklmnopqrst.seg: not a segment file"},
    {"a name of nineteen digits and a letter",
     [](const stdfs::path& q) {
         // Fails at the very last of the twenty characters.
         stdfs::copy_file(SegmentFiles(q).front(), q / "0000000000000000000x.seg");
         return Lost{};
     },
     "0000000000000000000x.seg: not a segment file"},
    {"a directory named as a segment",
     [](const stdfs::path& q) {
         // The name is a valid one; what makes it a stray is that it is no regular file.
         stdfs::create_directory(q / "00000000000000000100.seg");
         return Lost{};
     },
     "00000000000000000100.seg: not a segment file"},
    {"a link named as a segment",
     [](const stdfs::path& q) {
         // Following the link would read the first segment again under the number 100.
         stdfs::create_symlink(SegmentFiles(q).front(), q / "00000000000000000100.seg");
         return Lost{};
     },
     "00000000000000000100.seg: not a segment file"},
    {"a number past what record numbers reach",
     [](const stdfs::path& q) {
         // Twenty digits that form a number larger than 64 bits can hold.
         stdfs::copy_file(SegmentFiles(q).front(), q / "99999999999999999999.seg");
         return Lost{};
     },
     "99999999999999999999.seg: not a segment file"},
    {"a segment of a later format version",
     [](const stdfs::path& q) {
         // Keeps the first eight bytes of a real header, so the file is still known as a segment,
         // and puts version 3 after them.
         WriteBytes(q / "00000000000000000100.seg", ReadBytes(SegmentFiles(q).front()).substr(0, 8) +
                                                        Bytes(std::uint32_t{3}) + Bytes(std::uint32_t{0}));
         return Lost{};
     },
     "00000000000000000100.seg: its format version 3 is not one this version reads"},
    {"a checkpoint of minus one",
     [](const stdfs::path& q) {
         WriteBytes(q / "checkpoint", "-1 -1\n");
         return Lost{};
     },
     "ignores its checkpoint"},
    {"a checkpoint at the largest number",
     [](const stdfs::path& q) {
         WriteBytes(q / "checkpoint", "18446744073709551615 0\n");
         return Lost{};
     },
     "ignores its checkpoint"},
    {"a checkpoint past the last record",
     [](const stdfs::path& q) {
         // The 40 records end at number 39, so a mark of 50 cannot be true; it is ignored and all
         // of them are read again.
         WriteBytes(q / "checkpoint", "50 50\n");
         return Lost{};
     },
     "delivered mark 50 is past the last record queued (39)"},
    {"a checkpoint that is not two numbers",
     [](const stdfs::path& q) {
         WriteBytes(q / "checkpoint", "4x 5\n");
         return Lost{};
     },
     "is not two record numbers"},
    {"one flipped bit in record 3",
     [](const stdfs::path& q) {
         auto [file, at] = Find(q, 3);
         std::string data = ReadBytes(file);
         // Falls in the padding of the text, so the header stays whole and only the check value
         // fails. Record 4 follows with its own number, and the gap is 4 - 3 = 1.
         data[at + 100] ^= 0x04;
         WriteBytes(file, data);
         return Lost{3};
     },
     ": 1 record lost, counted as dropped"},
    {"a flipped bit in a record delivered before",
     [](const stdfs::path& q) {
         auto [file, at] = Find(q, 3);
         std::string data = ReadBytes(file);
         data[at + 100] ^= 0x04;
         WriteBytes(file, data);
         // Puts records 0 to 5 behind the delivered mark. Record 3 is damaged but was not due
         // again, so nothing counts as dropped.
         WriteBytes(q / "checkpoint", "6 6\n");
         return Lost{};
     },
     ", of records already delivered", 6},
    {"a huge length field in record 2",
     [](const stdfs::path& q) {
         const size_t header = RecordHeaderBytes(q);
         auto [file, at] = Find(q, 2);
         std::string data = ReadBytes(file);
         // Overwrites the length, the first four bytes of the header, with one that runs far past
         // the end of the file. The next record cannot be found by it, so the scan has to search.
         data.replace(at - header, 4, "\xff\xff\xff\x7f");
         WriteBytes(file, data);
         return Lost{2};
     },
     ": 1 record lost, counted as dropped"},
    {"three records cut out of a segment",
     [](const stdfs::path& q) {
         const size_t header = RecordHeaderBytes(q);
         auto [file, at] = Find(q, 4);
         std::string data = ReadBytes(file);
         // Cuts from the fourth byte of record 4's text to the same place in record 7. The header
         // of 4 is left with the text of 7, which does not hold; 8 comes next, so 8 - 4 = 4 are
         // lost.
         data.erase(at + 3, 3 * (header + kSpoolRecordBytes));
         WriteBytes(file, data);
         return Lost{4, 5, 6, 7};
     },
     ": 4 records lost, counted as dropped"},
    {"a segment gone from the middle",
     [](const stdfs::path& q) {
         const std::vector<stdfs::path> files = SegmentFiles(q);
         Lost lost;
         // The names tell what is lost: the second segment's records run from its own number to
         // just before the third's.
         for (std::uint64_t i = NameNumber(files[1]); i < NameNumber(files[2]); ++i) {
             lost.insert(static_cast<int>(i));
         }
         stdfs::remove(files[1]);
         return lost;
     },
     "(its segment is damaged or missing): counted as dropped"},
    {"a flipped bit in a segment's header",
     [](const stdfs::path& q) {
         const stdfs::path file = SegmentFiles(q).front();
         std::string data = ReadBytes(file);
         // The header is no longer recognised, so both formats are tried on the file, and the one
         // with numbered records reads more. No record is lost and nothing is logged.
         data[1] ^= 0x01;
         WriteBytes(file, data);
         return Lost{};
     },
     nullptr},
    {"a zero-length segment after the last",
     [](const stdfs::path& q) {
         // Number 40 is the next after the last record, as if a run had ended just after beginning
         // a segment.
         WriteBytes(q / "00000000000000000040.seg", "");
         return Lost{};
     },
     nullptr},
    {"a torn segment header after the last",
     [](const stdfs::path& q) {
         // Five bytes are less than a header, so the file counts as empty, not as damaged.
         WriteBytes(q / "00000000000000000040.seg", ReadBytes(SegmentFiles(q).front()).substr(0, 5));
         return Lost{};
     },
     nullptr},
    {"segments of the earlier format, one record damaged",
     [](const stdfs::path& q) {
         for (const stdfs::path& f : SegmentFiles(q)) {
             stdfs::remove(f);
         }
         // Two segments of 20 records, each named by its first, since records of this format carry
         // no number of their own.
         for (int first = 0; first < kSpoolRecords; first += 20) {
             std::string data;
             for (int i = first; i < first + 20; ++i) {
                 data += EarlierRecord(1000 + i, SpoolText(i));
             }
             WriteBytes(q / SegmentName(static_cast<std::uint64_t>(first)), data);
         }
         auto [file, at] = Find(q, 7);
         std::string data = ReadBytes(file);
         // One damaged stretch counts as one record here, so record 8 keeps the number 8 although
         // nothing in the file says so.
         data[at + 5] ^= 0x40;
         WriteBytes(file, data);
         return Lost{7};
     },
     ": 1 record lost, counted as dropped"},
};

class DamagedSpoolTest : public testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvanel-damage-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { stdfs::remove_all(dir_); }

    std::unique_ptr<DiskQueue> Open() {
        std::string error;
        // 4 KiB segments, a dozen records each.
        auto q = DiskQueue::Open({(dir_ / "q").string(), 32 * 1024}, &error,
                                 [this](const std::string& line) { logged_.push_back(line); });
        EXPECT_TRUE(q) << error;
        return q;
    }

    stdfs::path dir_;
    // Collects the lines of each open; the test clears it before the last one.
    std::vector<std::string> logged_;
};

TEST_P(DamagedSpoolTest, TheQueueOpensReadsWhatIsLeftOnceAndCountsWhatIsGone) {
    const DamageCase& c = GetParam();
    const stdfs::path q = dir_ / "q";
    {
        auto queue = Open();
        ASSERT_TRUE(queue);
        std::vector<IncomingRecord> records;
        for (int i = 0; i < kSpoolRecords; ++i) {
            records.push_back({SpoolText(i), 1000 + i});
        }
        ASSERT_EQ(queue->Append(records), 0);
        ASSERT_EQ(queue->Sync(), 0);
    }
    // The damage takes the second and third file by index, so there have to be three.
    ASSERT_GE(SegmentFiles(q).size(), 3u);
    // The first queue is closed by now, and the damage is what the next open finds.
    const Lost lost = c.damage(q);

    auto queue = Open();
    ASSERT_TRUE(queue);
    std::vector<std::string> got;
    QueuePosition cursor = queue->Start();
    // The bound ends the loop even if a damaged stretch kept the cursor from moving on.
    for (int round = 0; round < 100; ++round) {
        std::vector<QueuedRecord> batch;
        queue->Read(&cursor, 5, 1 << 20, &batch);
        if (batch.empty()) {
            break;
        }
        for (const QueuedRecord& r : batch) {
            got.push_back(r.bytes);
            // Skips the seven characters of "record " to get the number, which also gives the
            // time.
            EXPECT_EQ(r.receivedMicros, 1000 + std::stoi(r.bytes.substr(7)));
            // Each record keeps its own number, whatever was lost before it.
            EXPECT_EQ(r.position.seq, static_cast<std::uint64_t>(std::stoi(r.bytes.substr(7))));
        }
    }
    std::vector<std::string> expected;
    for (int i = c.delivered; i < kSpoolRecords; ++i) {
        if (lost.count(i) == 0) {
            expected.push_back(SpoolText(i));
        }
    }
    EXPECT_EQ(got, expected);
    // Only records that were still due and are gone count as dropped.
    EXPECT_EQ(queue->Dropped(), lost.size());
    EXPECT_EQ(queue->Undelivered(), expected.size());
    if (c.logged == nullptr) {
        EXPECT_TRUE(logged_.empty()) << logged_.front();
    } else {
        // Exactly one line over both opens so far, so the first, on a new spool, must have logged
        // nothing.
        ASSERT_EQ(logged_.size(), 1u) << testing::PrintToString(logged_);
        EXPECT_NE(logged_.front().find(c.logged), std::string::npos) << logged_.front();
    }
    // New records are numbered past every one that was there, and the next
    // run finds all of it as this one left it.
    ASSERT_EQ(queue->Append({{"after", 1}}), 0);
    // At least 41: the numbers 0 to 39 stay taken, those of lost records included, and the new
    // record has one more.
    EXPECT_GE(queue->Records(), static_cast<std::uint64_t>(kSpoolRecords + 1));
    ASSERT_EQ(queue->Sync(), 0);
    // The assignment below would open the spool before destroying the old queue, and be refused;
    // the old one has to go first.
    queue.reset();
    logged_.clear();
    queue = Open();
    ASSERT_TRUE(queue);
    // Nothing was marked delivered in between, so the same records are due again, with the new one
    // and without those lost.
    EXPECT_EQ(queue->Undelivered(), expected.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Spools, DamagedSpoolTest, testing::ValuesIn(kDamageCases), orvanel::test::CaseName());

// A checkpoint of the earlier version, over segments of its format: the run
// goes on where it stopped, and what it appends reads back after them.
TEST_F(DiskQueueTest, AQueueOfTheEarlierFormatGoesOnWhereItStopped) {
    const stdfs::path q = dir_ / "q";
    // No queue has been opened here yet, so the spool's directory is made by hand.
    stdfs::create_directories(q);
    for (int first = 0; first < 20; first += 10) {
        std::string data;
        for (int i = first; i < first + 10; ++i) {
            data += EarlierRecord(1000 + i, Text(i));
        }
        WriteBytes(q / SegmentName(static_cast<std::uint64_t>(first)), data);
    }
    // Two marks: records before 13 are delivered, those before 16 were sent.
    WriteBytes(q / "checkpoint", "13 16\n");
    {
        auto queue = Open();
        ASSERT_TRUE(queue);
        EXPECT_EQ(queue->SentBeforeOpen(), 16u);
        // The 20 records less the 13 delivered. Numbers 13 to 15 were sent but never confirmed, so
        // they are due again.
        EXPECT_EQ(queue->Undelivered(), 7u);
        ASSERT_EQ(queue->Append(Records(20, 25)), 0);
        ASSERT_EQ(queue->Sync(), 0);
    }
    auto queue = Open();
    ASSERT_TRUE(queue);
    const std::vector<QueuedRecord> got = ReadAll(*queue);
    // The seven left of the earlier format and the five appended by the run before this one.
    ASSERT_EQ(got.size(), 12u);
    for (size_t i = 0; i < got.size(); ++i) {
        // The numbers run on from the old segments, where they follow from the file's name, to the
        // newly appended records without a break.
        EXPECT_EQ(got[i].position.seq, 13 + i);
        EXPECT_EQ(got[i].bytes, Text(static_cast<int>(13 + i)));
        EXPECT_EQ(got[i].receivedMicros, static_cast<std::int64_t>(1013 + i));
    }
}

}  // namespace
}  // namespace orvanel::client
