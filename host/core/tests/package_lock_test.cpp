#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>

#include "orvanel_host/host_error.h"
#include "orvanel_host/package_lock.h"

namespace {

using orvanel::host::HostError;
using orvanel::host::HostErrorCode;
using orvanel::host::PackageLock;
using orvanel::host::PackageLockPath;
using std::chrono::milliseconds;

const std::filesystem::path kRoot = "/var/packages/LockTest/target";

class PackageLockTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(kRoot.parent_path()); }
    void TearDown() override { std::filesystem::remove_all(kRoot.parent_path()); }
};

// The code of the HostError that Acquire throws, or none when it returns.
std::optional<HostErrorCode> TryAcquire(milliseconds wait, std::string& message) {
    try {
        PackageLock lock = PackageLock::Acquire(kRoot, wait);
        return std::nullopt;
    } catch (const HostError& e) {
        message = e.what();
        return e.code();
    }
}

TEST_F(PackageLockTest, MakesVarRunAndTakesTurns) {
    std::string message;
    {
        PackageLock lock = PackageLock::Acquire(kRoot, milliseconds(0));
        EXPECT_TRUE(std::filesystem::is_regular_file(PackageLockPath(kRoot)));
        // A second holder, in this process as in another: flock locks belong
        // to the open file, not to the process.
        EXPECT_EQ(TryAcquire(milliseconds(0), message), HostErrorCode::kPackageBusy);
        EXPECT_EQ(TryAcquire(milliseconds(100), message), HostErrorCode::kPackageBusy);
        EXPECT_NE(message.find(PackageLockPath(kRoot)), std::string::npos) << message;
        EXPECT_NE(message.find("100 ms"), std::string::npos) << message;
    }
    EXPECT_EQ(TryAcquire(milliseconds(0), message), std::nullopt) << message;
}

TEST_F(PackageLockTest, AProcessForkedUnderTheLockDoesNotKeepIt) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t child = -1;
    {
        PackageLock lock = PackageLock::Acquire(kRoot, milliseconds(0));
        // The child shares the locked open file until it ends: it waits for
        // the pipe to close.
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[1]);
            char c;
            _exit(read(fds[0], &c, 1) < 0 ? 1 : 0);
        }
    }
    std::string message;
    EXPECT_EQ(TryAcquire(milliseconds(0), message), std::nullopt) << message;
    close(fds[0]);
    close(fds[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

TEST_F(PackageLockTest, AStoppedWaitGivesUpWithoutTheLock) {
    PackageLock held = PackageLock::Acquire(kRoot, milliseconds(0));
    std::stop_source stop;
    // Waits as long as a writing call does by default; only the stop ends it
    // within the bound below.
    std::future<std::optional<HostErrorCode>> waiting =
        std::async(std::launch::async, [token = stop.get_token()]() -> std::optional<HostErrorCode> {
            try {
                PackageLock lock = PackageLock::Acquire(kRoot, orvanel::host::kPackageLockWait, token);
                return std::nullopt;
            } catch (const HostError& e) {
                return e.code();
            }
        });
    stop.request_stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), HostErrorCode::kPackageBusy);
}

struct FaultCase {
    const char* what;
    std::function<void()> setUp;
    const char* part;
};

TEST_F(PackageLockTest, ALockFileThatCannotBeHadIsReported) {
    const FaultCase cases[] = {
        {"var is a file",
         [] {
             std::filesystem::create_directories(kRoot);
             std::ofstream(kRoot / "var") << "";
         },
         "cannot make /var/packages/LockTest/target/var/run"},
        {"the lock file is a symbolic link",
         [] {
             std::filesystem::create_directories(kRoot / "var/run");
             std::filesystem::create_symlink("/var/packages/LockTest/elsewhere", PackageLockPath(kRoot));
         },
         "cannot open /var/packages/LockTest/target/var/run/webapi.lock"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(kRoot.parent_path());
        c.setUp();
        std::string message;
        EXPECT_EQ(TryAcquire(milliseconds(0), message), HostErrorCode::kPackageLock);
        EXPECT_NE(message.find(c.part), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists("/var/packages/LockTest/elsewhere"));
    }
}

// Whoever may open the lock file may hold the lock and keep every call out:
// it is its owner's alone whatever the umask, and an older, wider one is
// narrowed.
TEST_F(PackageLockTest, TheLockFileIsItsOwnersAlone) {
    const mode_t umaskBefore = ::umask(0);
    { PackageLock lock = PackageLock::Acquire(kRoot, milliseconds(0)); }
    ::umask(umaskBefore);
    struct stat st {};
    ASSERT_EQ(::stat(PackageLockPath(kRoot).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::chmod(PackageLockPath(kRoot).c_str(), 0644), 0);
    { PackageLock lock = PackageLock::Acquire(kRoot, milliseconds(0)); }
    ASSERT_EQ(::stat(PackageLockPath(kRoot).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
