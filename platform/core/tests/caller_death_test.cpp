// A program started through the C library ends with the process that started
// it, however that process ends, and so do the processes that it started.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_impl.h"
#include "core/tests/watched_process.h"

namespace yelt::core {
namespace {

using testing::WatchedProcess;

constexpr const char* kCaller = CORE_CALLER_HELPER;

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
    if (text.empty()) {
        return -1;
    }
    // The name in parentheses may hold spaces; the state and the parent follow its end.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    char state = 0;
    long parent = -1;
    rest >> state >> parent;
    return static_cast<pid_t>(parent);
}

// True when `ancestor` started `pid`, directly or through a few processes between.
bool DescendsFrom(pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
        pid = ParentOf(pid);
        if (pid == ancestor) {
            return true;
        }
    }
    return false;
}

struct CallerCase {
    const char* how;     // the C function the caller runs the program through
    const char* script;  // prints the pid of every process it makes, one a line, then never ends
    int processes;       // how many pids it prints
};

constexpr CallerCase kCallerCases[] = {
    {"popen", "echo $$; exec /bin/sleep 1000", 1},
    {"execl", "echo $$; exec /bin/sleep 1000", 1},
    {"popen", "echo $$; /bin/sleep 1000 & echo $!; wait", 2},
    {"execl", "echo $$; /bin/sleep 1000 & echo $!; wait", 2},
};

TEST(CallerDeath, KilledCallerLeavesNoProgramBehind) {
    for (const auto& c : kCallerCases) {
        SCOPED_TRACE(std::string(c.how) + ": " + c.script);
        FILE* caller = Popen(kCaller, "r", {c.how, "/bin/sh", "-c", c.script});
        ASSERT_NE(caller, nullptr);
        const pid_t callerPid = ReadPid(caller);
        ASSERT_GT(callerPid, 0);
        std::vector<std::unique_ptr<WatchedProcess>> processes;
        for (int i = 0; i < c.processes; ++i) {
            const pid_t pid = ReadPid(caller);
            ASSERT_GT(pid, 0);
            processes.push_back(std::make_unique<WatchedProcess>(pid));
            ASSERT_TRUE(processes.back()->Valid());
            ASSERT_TRUE(DescendsFrom(pid, callerPid));
        }

        ASSERT_EQ(::kill(callerPid, SIGKILL), 0);
        EXPECT_LT(Pclose(caller), 0);
        EXPECT_EQ(ErrGet(), YLIBC_ERR_SIGNALED);

        for (std::size_t i = 0; i < processes.size(); ++i) {
            EXPECT_TRUE(processes[i]->Ends()) << "process " << i << " outlived the caller";
        }
    }
}

}  // namespace
}  // namespace yelt::core
