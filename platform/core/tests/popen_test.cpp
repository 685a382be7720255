#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "core/core_impl.h"
#include "core/tests/bound_for_test.h"
#include "core/tests/descriptor_list.h"
#include "core/watchdog.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace yelt::core {
namespace {

using namespace std::chrono_literals;
using orvanel::test::ReadFile;
using orvanel::test::TempDir;

constexpr const char* kHelper = CORE_CHILD_HELPER;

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
    TempDir dir;
    const std::string out = dir / "copy";
    FILE* stream = Popen(kHelper, "w", {"copy", out});
    ASSERT_NE(stream, nullptr);
    fputs("line one\nline two\n", stream);
    EXPECT_EQ(Pclose(stream), 0);
    EXPECT_EQ(ReadFile(out), "line one\nline two\n");
}

TEST(Popen, ChildHasOnlyItsStreams) {
    TempDir dir;
    const std::string out = dir / "fds";
    FILE* stream = Popen(kHelper, "r", {"fds", out});
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Pclose(stream), 0);
    std::map<int, std::string> fds = testing::ReadDescriptorList(out);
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

// Nothing of a stream outlives its close: a watch thread still running in the
// library's code when the caller unloads the library crashes the caller.
TEST(Pclose, LeavesNoThreadBehind) {
    for (int i = 0; i < 200; ++i) {
        FILE* stream = Popen("/bin/true", "r", {});
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(Pclose(stream), 0);
        ASSERT_EQ(Watchdog::RunningThreads(), 0) << "after close " << i;
    }
}

TEST(Popen, StreamEndsWhileAProgramStartedAfterItRuns) {
    // Long enough for a program that copies a line, short enough that a
    // stream held open by the other program's side fails the test soon.
    const testing::BoundForTest bound(3s);
    TempDir dir;
    const std::string first = dir / "first";
    const std::string second = dir / "second";
    FILE* stream = Popen(kHelper, "w", {"copy", first});
    ASSERT_NE(stream, nullptr);
    // Started while the first stream is open: nothing on its side may keep
    // the first program's input from ending.
    FILE* other = Popen(kHelper, "w", {"copy", second});
    ASSERT_NE(other, nullptr);
    fputs("first\n", stream);
    EXPECT_EQ(Pclose(stream), 0);
    EXPECT_EQ(ReadFile(first), "first\n");
    fputs("second\n", other);
    EXPECT_EQ(Pclose(other), 0);
    EXPECT_EQ(ReadFile(second), "second\n");
}

using Clock = std::chrono::steady_clock;

// How long a test reads before it gives up on the stream's end: far past the
// shortened bound, so that only a missing bound reaches it.
constexpr auto kReadGuard = 30s;

// Longer than any pid's line.
constexpr std::size_t kLineSize = 64;

// Reads the stream's descriptor to its end, as a caller blocked on it would;
// true when end of file came before the guard.
bool ReadUntilEnd(FILE* stream) {
    const int fd = fileno(stream);
    const auto deadline = Clock::now() + kReadGuard;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Reads the first line byte by byte, leaving the rest to ReadUntilEnd.
std::string ReadFirstLine(FILE* stream) {
    const int fd = fileno(stream);
    std::string line;
    char byte = 0;
    pollfd entry{fd, POLLIN, 0};
    while (line.size() < kLineSize && ::poll(&entry, 1, static_cast<int>(kReadGuard / 1ms)) == 1 &&
           ::read(fd, &byte, 1) == 1 && byte != '\n') {
        line += byte;
    }
    return line;
}

struct EndlessCase {
    const char* name;
    const char* script;  // prints the program's pid on its first line, then never ends
};

constexpr EndlessCase kEndlessCases[] = {
    {"silent program", "echo $$; exec /bin/sleep 1000"},
    {"endless output", "echo $$; exec /bin/cat /dev/zero"},
};

TEST(Popen, ReaderGetsEndOfFileOnceTheBoundPasses) {
    const testing::BoundForTest bound(1s);
    for (const auto& c : kEndlessCases) {
        SCOPED_TRACE(c.name);
        FILE* stream = Popen("/bin/sh", "r", {"-c", c.script});
        ASSERT_NE(stream, nullptr);
        const std::string line = ReadFirstLine(stream);
        const pid_t pid = static_cast<pid_t>(std::atol(line.c_str()));
        ASSERT_GT(pid, 0) << line;
        // Watched while it runs, so that the pid cannot be another's by the end.
        const common::UniqueFd program(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        ASSERT_TRUE(program.Valid());
        EXPECT_TRUE(ReadUntilEnd(stream)) << "the stream did not end";

        EXPECT_LT(Pclose(stream), 0);
        EXPECT_EQ(ErrGet(), YLIBC_ERR_TIMEOUT);
        pollfd entry{program.Get(), POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 1) << "the program still runs";
    }
}

}  // namespace
}  // namespace yelt::core
