// The disk queue: what one run appends and does not deliver, the next run
// reads again; a torn end is cut off; past the cap the oldest go, counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "disk_queue.h"
#include "support/read_only_bind.h"
#include "support/small_tmpfs.h"

namespace orvanel::client {
namespace {

namespace stdfs = std::filesystem;

class DiskQueueTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvanel-queue-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { stdfs::remove_all(dir_); }

    std::unique_ptr<DiskQueue> Open(std::uint64_t cap = kDefaultQueueCapBytes) {
        std::string error;
        auto q = DiskQueue::Open({(dir_ / "q").string(), cap}, &error);
        EXPECT_TRUE(q) << error;
        return q;
    }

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
            q.Read(&cursor, 7, 1 << 20, &out);
            if (out.size() == before)
                return out;
        }
    }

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
    constexpr Case kCases[] = {{"none delivered", 0, true},
                               {"some delivered", 4, true},
                               {"all delivered", 10, true},
                               {"delivered, checkpoint not written", 6, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(dir_ / "q");
        {
            auto q = Open();
            ASSERT_EQ(q->Append(Records(0, 10)), 0);
            q->Delivered(c.delivered);
            if (c.synced) {
                ASSERT_EQ(q->Sync(), 0);
            }
        }
        auto q = Open();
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
        EXPECT_EQ(q->Records(), 11u);
    }
}

TEST_F(DiskQueueTest, ATornEndIsCutOffAndTheRestIsKept) {
    struct Case {
        const char* name;
        std::string tail;
    };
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
            if (e.path().extension() == ".seg" && stdfs::file_size(e.path()) > 0) {
                std::ofstream(e.path(), std::ios::app | std::ios::binary) << c.tail;
            }
        }
        auto q = Open();
        ASSERT_EQ(q->Append(Records(5, 7)), 0);
        std::vector<QueuedRecord> got = ReadAll(*q);
        ASSERT_EQ(got.size(), 7u);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].bytes, Text(static_cast<int>(i)));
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
        for (int i = 0; i < c.records; i += 10)
            ASSERT_EQ(q->Append(Records(i, i + 10, c.size)), 0);
        EXPECT_LE(q->Bytes(), c.cap + 10 * (c.size + 16));
        std::vector<QueuedRecord> got = ReadAll(*q);
        // What is missing is exactly what was counted, and it is the oldest.
        EXPECT_EQ(got.size() + q->Dropped(), static_cast<size_t>(c.records));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().position.seq, q->Dropped());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, Text(static_cast<int>(q->Dropped() + i), c.size));
        }
        if (c.cap >= static_cast<std::uint64_t>(c.records) * (c.size + 16)) {
            EXPECT_EQ(q->Dropped(), 0u);
        }
    }
}

TEST_F(DiskQueueTest, DeliveredSegmentsAreRemoved) {
    auto q = Open(64 * 1024);  // 8 KiB segments
    ASSERT_EQ(q->Append(Records(0, 400, 100)), 0);
    ASSERT_EQ(q->Sync(), 0);
    auto segments = [&] {
        int n = 0;
        for (const auto& e : stdfs::directory_iterator(dir_ / "q"))
            n += e.path().extension() == ".seg";
        return n;
    };
    const int before = segments();
    EXPECT_GT(before, 2);
    q->Delivered(400);
    ASSERT_EQ(q->Sync(), 0);
    EXPECT_EQ(segments(), 1);  // the one appended to stays
    EXPECT_EQ(q->Undelivered(), 0u);
}

struct RefusedCase {
    const char* name;
    std::size_t recordSize;  // the batch is cut short inside a record, or refused whole
    int count;
};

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
        const orvanel::test::SmallTmpfs tmpfs(disk, "size=128k");
        if (!tmpfs.Mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Error();
        std::string error;
        auto q = DiskQueue::Open({(disk / "q").string(), kDefaultQueueCapBytes}, &error);
        ASSERT_TRUE(q) << error;
        ASSERT_EQ(q->Append(Records(0, 2, c.recordSize)), 0);
        // Room for less than the batch.
        orvanel::test::FillDisk(disk, "filler");
        stdfs::resize_file(disk / "filler", stdfs::file_size(disk / "filler") - 12000);
        const std::vector<IncomingRecord> batch = Records(2, 2 + c.count, c.recordSize);
        std::size_t appended = batch.size();
        ASSERT_EQ(q->Append(batch, &appended), ENOSPC);
        stdfs::remove(disk / "filler");
        ASSERT_EQ(
            q->Append(std::vector<IncomingRecord>(batch.begin() + static_cast<std::ptrdiff_t>(appended), batch.end())),
            0);
        const std::vector<QueuedRecord> all = ReadAll(*q);
        ASSERT_EQ(all.size(), static_cast<size_t>(2 + c.count));
        for (int i = 0; i < 2 + c.count; ++i)
            ASSERT_EQ(all[i].bytes, Text(i, c.recordSize)) << "record " << i;
        // And a new run finds the same.
        q.reset();
        q = DiskQueue::Open({(disk / "q").string(), kDefaultQueueCapBytes}, &error);
        ASSERT_TRUE(q) << error;
        EXPECT_EQ(ReadAll(*q).size(), static_cast<size_t>(2 + c.count));
    }
}

}  // namespace
}  // namespace orvanel::client
