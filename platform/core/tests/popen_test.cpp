#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/tests/bound_for_test.h"
#include "common/unique_fd.h"
#include "core/core_impl.h"
#include "core/tests/descriptor_list.h"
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

using Clock = std::chrono::steady_clock;

// How long a test reads before it gives up on the stream's end: far past the
// shortened bound, so that only a missing bound reaches it.
constexpr auto kReadGuard = 30s;

constexpr std::size_t kHeadSize = 64;

struct ReadOutcome {
    std::string head;  // the first kHeadSize bytes read
    bool ended;        // end of file came before the guard
};

// Reads the stream's descriptor to its end, as a caller blocked on it would.
ReadOutcome ReadUntilEnd(FILE* stream) {
    const int fd = fileno(stream);
    const auto deadline = Clock::now() + kReadGuard;
    ReadOutcome outcome{{}, false};
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return outcome;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) {
            outcome.ended = true;
            return outcome;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return outcome;
        }
        if (outcome.head.size() < kHeadSize) {
            outcome.head.append(buffer.data(), std::min(static_cast<std::size_t>(n), kHeadSize - outcome.head.size()));
        }
    }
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
        const ReadOutcome outcome = ReadUntilEnd(stream);
        const pid_t pid = static_cast<pid_t>(std::atol(outcome.head.c_str()));
        ASSERT_GT(pid, 0) << outcome.head;
        // Not reaped before Pclose, so the pid is still the program's.
        const common::UniqueFd program(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        ASSERT_TRUE(program.Valid());
        EXPECT_TRUE(outcome.ended) << "the stream did not end";

        EXPECT_LT(Pclose(stream), 0);
        EXPECT_EQ(ErrGet(), YLIBC_ERR_TIMEOUT);
        pollfd entry{program.Get(), POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 1) << "the program still runs";
    }
}

}  // namespace
}  // namespace yelt::core
