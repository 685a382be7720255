// A program started through the C library ends with the process that started
// it, however that process ends.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/unique_fd.h"
#include "core/core_impl.h"

namespace yelt::core {
namespace {

constexpr const char* kCaller = CORE_CALLER_HELPER;

// Prints the program's pid, then lasts far longer than any test.
constexpr const char* kEndless = "echo $$; exec /bin/sleep 1000";

// How long the test waits for the program to end, far past the kernel's need.
constexpr int kGuardMs = 10000;

pid_t ReadPid(FILE* stream) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, stream) == nullptr) {
        return -1;
    }
    return static_cast<pid_t>(std::stol(line));
}

pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the state and the parent follow its end.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    char state = 0;
    long parent = -1;
    rest >> state >> parent;
    return static_cast<pid_t>(parent);
}

struct CallerCase {
    const char* how;  // the C function the caller runs the program through
};

constexpr CallerCase kCallerCases[] = {{"popen"}, {"execl"}};

TEST(CallerDeath, KilledCallerLeavesNoProgramBehind) {
    for (const auto& c : kCallerCases) {
        SCOPED_TRACE(c.how);
        FILE* caller = Popen(kCaller, "r", {c.how, "/bin/sh", "-c", kEndless});
        ASSERT_NE(caller, nullptr);
        const pid_t callerPid = ReadPid(caller);
        const pid_t programPid = ReadPid(caller);
        ASSERT_GT(callerPid, 0);
        ASSERT_GT(programPid, 0);
        const common::UniqueFd program(static_cast<int>(::syscall(SYS_pidfd_open, programPid, 0)));
        ASSERT_TRUE(program.Valid());
        ASSERT_EQ(ParentOf(programPid), callerPid);

        ASSERT_EQ(::kill(callerPid, SIGKILL), 0);
        EXPECT_LT(Pclose(caller), 0);
        EXPECT_EQ(ErrGet(), YLIBC_ERR_SIGNALED);

        pollfd entry{program.Get(), POLLIN, 0};
        const int ended = ::poll(&entry, 1, kGuardMs);
        EXPECT_EQ(ended, 1) << "the program outlived its caller";
        if (ended != 1) {
            ::syscall(SYS_pidfd_send_signal, program.Get(), SIGKILL, nullptr, 0);
        }
    }
}

}  // namespace
}  // namespace yelt::core
