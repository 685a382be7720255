/*
 * Runs a helper program through Exec and checks what comes back: 0 or the program's own status on
 * success, -1 with the reason in ErrGet on failure. Tables pair option bits with expected results.
 * The tests on arguments and descriptors have the helper write what it received to a file in a
 * scratch directory, which they read back after the run. Where Exec doesn't wait, the test polls
 * for that file instead.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/core_impl.h"
#include "core/tests/bound_for_test.h"
#include "core/tests/descriptor_list.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace yelt::core {
namespace {

using namespace std::chrono_literals;
using orvanel::test::ReadFile;
using orvanel::test::TempDir;

constexpr const char* kHelper = CORE_CHILD_HELPER;

// Splits the output of the helper's "args" mode. Each part must end in a NUL, the last one too,
// which keeps empty arguments visible: "a\0\0" gives "a" and "".
std::vector<std::string> SplitNul(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type at = 0;
    while (at < text.size()) {
        const auto end = text.find('\0', at);
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

TEST(Exec, ArgumentsReachTheProgramUnchanged) {
    TempDir dir;
    const std::string out = dir / "args";
    const std::string trap = dir / "trap";
    // A shell reading these would run a touch, expand the star, drop the empty text or redirect to
    // the trap file. The test therefore checks both that the list is unchanged and that no trap
    // file appeared.
    const std::vector<std::string> given = {
        "two words",
        "it's \"quoted\"",
        "$(touch " + trap + ")",
        "`touch " + trap + "`",
        "a; touch " + trap,
        "*",
        "",
        "-- --help",
        "|",
        "> " + trap,
        "\\n",
    };
    // The helper takes the first two as its mode and output file, and writes back only what
    // follows them.
    std::vector<std::string> args = {"args", out};
    args.insert(args.end(), given.begin(), given.end());
    ASSERT_EQ(Exec(kHelper, YLIBC_EXEC_DEFAULT, args), 0);
    EXPECT_EQ(SplitNul(ReadFile(out)), given);
    EXPECT_FALSE(FileExist(trap.c_str()));
}

struct ExecCase {
    const char* name;
    int options;
    std::vector<std::string> args;
    int result;
    int error;  // checked when result < 0
};

// Leaves out YLIBC_EXEC_CHECK_STATUS, so the status becomes the result instead of an error: exit 3
// gives 3, and death by SIGTERM gives 128 + 15 = 143.
const int kWaitOnly = YLIBC_EXEC_WAIT | YLIBC_EXEC_STDOUT_NULL | YLIBC_EXEC_STDERR_NULL;

const ExecCase kExecCases[] = {
    {"exit 0", YLIBC_EXEC_DEFAULT, {"exit", "0"}, 0, 0},
    {"exit 3 checked", YLIBC_EXEC_DEFAULT, {"exit", "3"}, -1, YLIBC_ERR_EXIT_STATUS},
    {"exit 127 checked", YLIBC_EXEC_DEFAULT, {"exit", "127"}, -1, YLIBC_ERR_EXIT_STATUS},
    {"exit 3 unchecked", kWaitOnly, {"exit", "3"}, 3, 0},
    {"signal checked", YLIBC_EXEC_DEFAULT, {"signal"}, -1, YLIBC_ERR_SIGNALED},
    {"signal unchecked", kWaitOnly, {"signal"}, 128 + SIGTERM, 0},
    {"unknown option bit", YLIBC_EXEC_DEFAULT | 0x40, {"exit", "0"}, -1, YLIBC_ERR_BAD_ARGUMENT},
};

TEST(Exec, StatusSignalAndOptions) {
    for (const auto& c : kExecCases) {
        SCOPED_TRACE(c.name);
        const int result = Exec(kHelper, c.options, c.args);
        EXPECT_EQ(result, c.result);
        if (c.result < 0) {
            EXPECT_EQ(ErrGet(), c.error);
        }
    }
}

struct ProgramCase {
    const char* name;
    const char* program;
    int options;
    int result;
    int error;
};

// A program that can't be started is an error even when the caller doesn't wait for it. A bare
// name such as "true" is found only with YLIBC_EXEC_SEARCH_PATH.
const ProgramCase kProgramCases[] = {
    {"missing program", "/nonexistent/program", YLIBC_EXEC_DEFAULT, -1, ENOENT},
    {"missing program, not waited for", "/nonexistent/program", YLIBC_EXEC_DEFAULT & ~YLIBC_EXEC_WAIT, -1, ENOENT},
    {"not a file", "/", YLIBC_EXEC_DEFAULT, -1, EACCES},
    {"name without PATH search", "true", YLIBC_EXEC_DEFAULT, -1, ENOENT},
    {"name with PATH search", "true", YLIBC_EXEC_DEFAULT | YLIBC_EXEC_SEARCH_PATH, 0, 0},
    {"name not in PATH", "yeltcore-no-such-program", YLIBC_EXEC_DEFAULT | YLIBC_EXEC_SEARCH_PATH, -1, ENOENT},
};

TEST(Exec, ProgramThatCannotRunFails) {
    for (const auto& c : kProgramCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exec(c.program, c.options, {}), c.result);
        if (c.result < 0) {
            EXPECT_EQ(ErrGet(), c.error);
        }
    }
}

TEST(Exec, ProgramOutlivingItsBoundIsKilled) {
    const testing::BoundForTest bound(200ms);
    // The helper would sleep for 30 s, far past the 200 ms bound, so a normal exit can't be what
    // ends this call.
    EXPECT_EQ(Exec(kHelper, YLIBC_EXEC_DEFAULT, {"sleep", "30"}), -1);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_TIMEOUT);
}

TEST(Exec, NotWaitedForStillRuns) {
    TempDir dir;
    const std::string out = dir / "args";
    // Without the wait, 0 says only that the program was started, not that it has finished or
    // written its file. The expected text is five bytes long because the helper writes a NUL after
    // "done".
    ASSERT_EQ(Exec(kHelper, YLIBC_EXEC_DEFAULT & ~YLIBC_EXEC_WAIT, {"args", out, "done"}), 0);
    // The program runs on its own; give it a bounded while to write.
    for (int i = 0; i < 500 && orvanel::test::TryReadFile(out) != std::string("done", 5); ++i) {
        // 500 rounds of 10 ms come to about five seconds before the test gives up.
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ReadFile(out), std::string("done", 5));
}

// "fd target" lines of the helper's descriptors.
std::map<int, std::string> DescriptorsSeen(int options, const TempDir& dir) {
    const std::string out = dir / "fds";
    EXPECT_EQ(Exec(kHelper, options, {"fds", out}), 0);
    return testing::ReadDescriptorList(out);
}

TEST(Exec, StreamsAndDescriptorsByOptions) {
    TempDir dir;
    // A descriptor the parent leaves inheritable.
    const int stray = ::open((dir / "stray").c_str(), O_WRONLY | O_CREAT, 0600);
    // On 0, 1 or 2 the stray would pass for one of the child's standard streams and couldn't be
    // told apart in the list.
    ASSERT_GE(stray, 3);

    const auto closed = DescriptorsSeen(YLIBC_EXEC_DEFAULT, dir);
    EXPECT_EQ(closed.size(), 3u);
    for (int fd = 0; fd < 3; ++fd) {
        // A missing descriptor is compared as an empty text, since at() would throw and end the
        // test before the other descriptors are checked.
        EXPECT_EQ(closed.count(fd) ? closed.at(fd) : "", "/dev/null") << fd;
    }

    // YLIBC_EXEC_CLOSE_FDS is left out here, so the stray must reach the child under the same
    // number.
    const auto open = DescriptorsSeen(YLIBC_EXEC_WAIT | YLIBC_EXEC_CHECK_STATUS | YLIBC_EXEC_STDOUT_NULL, dir);
    EXPECT_EQ(open.count(stray), 1u);
    EXPECT_EQ(open.count(1) ? open.at(1) : "", "/dev/null");
    ::close(stray);
}

}  // namespace
}  // namespace yelt::core
