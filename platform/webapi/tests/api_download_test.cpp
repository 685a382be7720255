/*
 * Exercises file downloads from the written file to the delivered answer. The tests put a file in
 * a temporary directory, open a DownloadSink where one is wanted, set headers on an APIDownload
 * and call Output, then look at what the sink holds. The sink has to exist before Output runs,
 * because Output looks up the innermost sink of the calling thread at that moment. Refusals are
 * seen as a negative result with nothing delivered.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/webapi.h"
#include "support/temp_dir.h"

namespace YELT {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class APIDownloadTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the content is in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    const orvanel::test::TempDir temp_;
    // Initialised from temp_, which must therefore stay declared above it.
    const std::string dir_ = temp_.Path();
};

const std::string kCert = "-----BEGIN CERTIFICATE-----\nMIIB\0x\n-----END CERTIFICATE-----\n";

TEST_F(APIDownloadTest, DeliversHeadersPathAndBody) {
    const std::string path = Write("ca.crt", std::string(kCert.data(), kCert.size()));
    DownloadSink sink;
    APIDownload download;
    download.SetHeader("content-disposition", "attachment; filename=\"ca.crt\"");
    ASSERT_EQ(download.Output(path), 0);
    EXPECT_TRUE(sink.Delivered());
    EXPECT_EQ(sink.Headers(), (Headers{{"content-disposition", "attachment; filename=\"ca.crt\""}}));
    EXPECT_EQ(sink.Path(), path);
    EXPECT_EQ(sink.Body(), kCert);
}

TEST_F(APIDownloadTest, HeaderSetAgainIsReplaced) {
    const std::string path = Write("f", "x");
    DownloadSink sink;
    APIDownload download;
    download.SetHeader("Content-Type", "text/plain");
    download.SetHeader("content-disposition", "inline");
    // Matches the first header without regard to case: the value changes, while the first spelling
    // and the first position stay.
    download.SetHeader("content-type", "application/x-x509-ca-cert");
    ASSERT_EQ(download.Output(path), 0);
    EXPECT_EQ(sink.Headers(),
              (Headers{{"Content-Type", "application/x-x509-ca-cert"}, {"content-disposition", "inline"}}));
}

TEST_F(APIDownloadTest, WithoutSinkNothingIsSent) {
    const std::string path = Write("ca.crt", "x");
    EXPECT_EQ(DownloadSink::Current(), nullptr);
    APIDownload download;
    EXPECT_LT(download.Output(path), 0);
}

TEST_F(APIDownloadTest, UnreadableFilesFail) {
    const std::string big = Write("big", "");
    // One byte over the 16 MiB limit, set as a length without writing that much data.
    std::filesystem::resize_file(big, 16 * 1024 * 1024 + 1);
    const std::string fifo = dir_ + "/fifo";
    // A plain open of a FIFO for reading waits for a writer, so this path must be refused without
    // hanging the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // open() would stop at the NUL and read the file before it.
    const std::string cut = Write("cut", "x") + std::string(1, '\0') + "more";
    // Beside the files made above, the list holds a missing file, the directory itself and an
    // empty path.
    for (const std::string& path : {dir_ + "/absent", dir_, big, fifo, std::string(), cut}) {
        SCOPED_TRACE(path);
        DownloadSink sink;
        APIDownload download;
        EXPECT_LT(download.Output(path), 0);
        EXPECT_FALSE(sink.Delivered());
    }
}

TEST_F(APIDownloadTest, HeaderWithLineBreakIsRefused) {
    const std::string path = Write("ca.crt", "x");
    DownloadSink sink;
    APIDownload download;
    // SetHeader takes the text as it is; the refusal comes from Output. The file is readable and a
    // sink is open, so the line break alone can cause it.
    download.SetHeader("content-disposition", "attachment\r\nSet-Cookie: a=b");
    EXPECT_LT(download.Output(path), 0);
    EXPECT_FALSE(sink.Delivered());
}

TEST_F(APIDownloadTest, SinksNestAndBelongToTheirThread) {
    const std::string path = Write("ca.crt", "body");
    DownloadSink outer;
    {
        DownloadSink inner;
        EXPECT_EQ(DownloadSink::Current(), &inner);
        APIDownload download;
        ASSERT_EQ(download.Output(path), 0);
        EXPECT_TRUE(inner.Delivered());
        EXPECT_FALSE(outer.Delivered());
    }
    EXPECT_EQ(DownloadSink::Current(), &outer);
    std::thread other([&path] {
        // The list of sinks is per thread, so outer is not seen here although it is still alive.
        EXPECT_EQ(DownloadSink::Current(), nullptr);
        APIDownload download;
        EXPECT_LT(download.Output(path), 0);
    });
    // The thread uses path by reference and must end before path does.
    other.join();
    EXPECT_FALSE(outer.Delivered());
}

TEST_F(APIDownloadTest, SinkEndingOutOfTurnLeavesTheOther) {
    auto first = std::make_unique<DownloadSink>();
    DownloadSink second;
    // Ends the older sink while the newer one is on top. A destructor that merely dropped the last
    // entry would remove second and leave a dangling pointer to first.
    first.reset();
    EXPECT_EQ(DownloadSink::Current(), &second);
}

}  // namespace
}  // namespace YELT
