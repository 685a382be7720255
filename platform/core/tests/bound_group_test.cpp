// A program killed for its bound takes the processes that it started with it:
// a hung script's children must not run on with nobody waiting for them.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "core/core_impl.h"
#include "core/tests/bound_for_test.h"
#include "core/tests/watched_process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace yelt::core {
namespace {

using namespace std::chrono_literals;
using orvanel::test::TempDir;
using orvanel::test::TryReadFile;
using testing::WatchedProcess;

// Starts a child that outlasts any test, writes "script-pid child-pid" to the
// file named by $1 (whole, through a rename), and waits for the child.
constexpr const char* kScript = "/bin/sleep 1000 & echo $$ $! > \"$1.part\" && /bin/mv \"$1.part\" \"$1\"; wait";

struct Outcome {
    int result = 0;
    int error = 0;
    bool streamEnded = true;  // a reader of the program's output got end of file
};

Outcome ByExec(const std::string& pidFile) {
    Outcome outcome;
    outcome.result = Exec("/bin/sh", YLIBC_EXEC_DEFAULT, {"-c", kScript, "sh", pidFile});
    outcome.error = ErrGet();
    return outcome;
}

Outcome ByPcloseAtOnce(const std::string& pidFile) {
    Outcome outcome;
    FILE* stream = Popen("/bin/sh", "r", {"-c", kScript, "sh", pidFile});
    if (stream == nullptr) {
        return {-2, ErrGet(), false};
    }
    outcome.result = Pclose(stream);
    outcome.error = ErrGet();
    return outcome;
}

// Reads until end of file, as a caller blocked on the stream would; the
// children hold the stream open too, so it ends only when they are gone.
Outcome ByReadingToTheEnd(const std::string& pidFile) {
    Outcome outcome;
    FILE* stream = Popen("/bin/sh", "r", {"-c", kScript, "sh", pidFile});
    if (stream == nullptr) {
        return {-2, ErrGet(), false};
    }
    outcome.streamEnded = false;
    char buffer[256];
    pollfd entry{fileno(stream), POLLIN, 0};
    while (::poll(&entry, 1, testing::kEndGuardMs) == 1) {
        const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
        if (n == 0) {
            outcome.streamEnded = true;
            break;
        }
        if (n < 0) {
            break;
        }
    }
    outcome.result = Pclose(stream);
    outcome.error = ErrGet();
    return outcome;
}

struct GroupCase {
    const char* name;
    Outcome (*run)(const std::string& pidFile);
};

constexpr GroupCase kGroupCases[] = {
    {"Exec", ByExec},
    {"Popen, closed at once", ByPcloseAtOnce},
    {"Popen, read to its end", ByReadingToTheEnd},
};

// The two pids once the script has written them, or {-1, -1}.
std::pair<pid_t, pid_t> WaitForPids(const std::string& pidFile) {
    for (int i = 0; i < testing::kEndGuardMs / 10; ++i) {
        std::istringstream text(TryReadFile(pidFile).value_or(""));
        long script = -1;
        long child = -1;
        if (text >> script >> child) {
            return {static_cast<pid_t>(script), static_cast<pid_t>(child)};
        }
        std::this_thread::sleep_for(10ms);
    }
    return {-1, -1};
}

TEST(Bound, KillsTheProgramWithTheProcessesItStarted) {
    const testing::BoundForTest bound(1s);
    for (const auto& c : kGroupCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string pidFile = dir / "pids";
        Outcome outcome;
        std::thread caller([&] { outcome = c.run(pidFile); });

        const auto [scriptPid, childPid] = WaitForPids(pidFile);
        // Watched while they run, before the bound passes.
        const WatchedProcess script(scriptPid);
        const WatchedProcess child(childPid);
        caller.join();
        ASSERT_GT(scriptPid, 0);
        ASSERT_TRUE(script.Valid());
        ASSERT_TRUE(child.Valid());

        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.error, YLIBC_ERR_TIMEOUT);
        EXPECT_TRUE(outcome.streamEnded) << "the stream did not end";
        EXPECT_TRUE(script.Ends()) << "the script outlived its bound";
        EXPECT_TRUE(child.Ends()) << "the script's child outlived the bound";
    }
}

}  // namespace
}  // namespace yelt::core
