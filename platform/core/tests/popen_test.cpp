#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "bound_for_test.h"
#include "core/core_impl.h"
#include "test_files.h"

namespace yelt::core {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::ScratchDir;

constexpr const char* kHelper = YELTCORE_TEST_HELPER;

std::string ReadStream(FILE* stream) {
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, stream) != nullptr) {
        text += buffer;
    }
    return text;
}

TEST(Popen, ReadsOutputAndStatus) {
    FILE* stream = Popen(kHelper, "r", {"print", "4e2f1a3b\n", "5"});
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadStream(stream), "4e2f1a3b\n");
    EXPECT_EQ(Pclose(stream), 5);
}

TEST(Popen, WritesInput) {
    ScratchDir dir;
    const std::string out = dir / "copy";
    FILE* stream = Popen(kHelper, "w", {"copy", out});
    ASSERT_NE(stream, nullptr);
    fputs("line one\nline two\n", stream);
    EXPECT_EQ(Pclose(stream), 0);
    EXPECT_EQ(ReadFile(out), "line one\nline two\n");
}

TEST(Popen, ChildHasOnlyItsStreams) {
    ScratchDir dir;
    const std::string out = dir / "fds";
    FILE* stream = Popen(kHelper, "r", {"fds", out});
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Pclose(stream), 0);
    std::map<int, std::string> fds;
    std::istringstream lines(ReadFile(out));
    int fd = 0;
    std::string target;
    while (lines >> fd >> target) {
        fds[fd] = target;
    }
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << fds[1];
    EXPECT_EQ(fds[2], "/dev/null");
}

TEST(Popen, ProgramThatCannotRunGivesNoStream) {
    EXPECT_EQ(Popen("/nonexistent/openssl", "r", {"x509"}), nullptr);
    EXPECT_EQ(ErrGet(), ENOENT);
}

TEST(Popen, BadModeOrProgram) {
    for (const char* mode : {"rw", "", "a", "r+"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Popen(kHelper, mode, {"exit", "0"}), nullptr);
        EXPECT_EQ(ErrGet(), YLIBC_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(Popen(kHelper, nullptr, {}), nullptr);
    EXPECT_EQ(Popen(nullptr, "r", {}), nullptr);
}

TEST(Pclose, StreamNotFromPopenIsRefused) {
    FILE* other = fopen("/dev/null", "r");
    ASSERT_NE(other, nullptr);
    EXPECT_LT(Pclose(other), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_BAD_ARGUMENT);
    fclose(other);
    EXPECT_LT(Pclose(nullptr), 0);
}

TEST(Pclose, SignalAndTimeoutFail) {
    FILE* signalled = Popen(kHelper, "r", {"signal"});
    ASSERT_NE(signalled, nullptr);
    EXPECT_LT(Pclose(signalled), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_SIGNALED);

    const testing::BoundForTest bound(200ms);
    FILE* sleeping = Popen(kHelper, "r", {"sleep", "30"});
    ASSERT_NE(sleeping, nullptr);
    EXPECT_LT(Pclose(sleeping), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_TIMEOUT);
}

}  // namespace
}  // namespace yelt::core
