// A writer killed at any moment leaves a settings file that loads and holds
// one whole version: the one before or one of the saves.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "setting/tests/test_support.h"

namespace yelt::setting {
namespace {

using testing::GetAll;
using testing::SetAll;

ClientSettings Version(char fill, std::size_t size, int port) {
    ClientSettings s;
    s.server = std::string(size, fill);
    s.port = port;
    s.severities = std::string(size / 4, fill);
    s.facilities = std::vector<std::string>(size / 64, std::string(16, fill));
    return s;
}

// Saves b and c in turn until killed, and writes one byte to `ready` after
// the first save. Bounded so that an orphan cannot run on.
[[noreturn]] void SaveForever(const std::string& path, const ClientSettings& b, const ClientSettings& c, int ready) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 0; i < 100000; ++i) {
        YeltSyslogSetting setting;
        SetAll(setting, i % 2 == 0 ? b : c);
        if (setting.SettingSave(path) < 0) {
            ::_exit(2);
        }
        if (i == 0) {
            const char byte = 1;
            if (::write(ready, &byte, 1) != 1) {
                ::_exit(3);
            }
        }
    }
    ::_exit(0);
}

void SleepMicroseconds(long us) {
    timespec delay{us / 1000000, (us % 1000000) * 1000};
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

using CrashSafetyTest = testing::ScratchDirTest;

TEST_F(CrashSafetyTest, KilledSaverNeverLeavesATornFile) {
    const std::string path = Path("client.conf");
    const ClientSettings a = Version('a', 4000, 1);
    const ClientSettings b = Version('b', 300000, 2);
    const ClientSettings c = Version('c', 60000, 3);
    {
        YeltSyslogSetting setting;
        SetAll(setting, a);
        ASSERT_GE(setting.SettingSave(path), 0);
    }

    int seenNew = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            SaveForever(path, b, c, fds[1]);
        }
        ::close(fds[1]);
        // Every third round kills before the first save can have finished;
        // the others once saving is under way, after a varied delay.
        if (round % 3 != 0) {
            pollfd ready{fds[0], POLLIN, 0};
            EXPECT_EQ(::poll(&ready, 1, 10000), 1) << "the saver never finished a save";
            SleepMicroseconds((round * 1237L) % 9000);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself, status " << status;

        YeltSyslogSetting reader;
        ASSERT_GE(reader.SettingLoad(path), 0);
        const ClientSettings loaded = GetAll(reader);
        EXPECT_TRUE(loaded == a || loaded == b || loaded == c) << ::testing::PrintToString(loaded);
        if (loaded == b || loaded == c) {
            ++seenNew;
        }
    }
    EXPECT_GT(seenNew, 0) << "no save of the killed writers ever landed";
}

}  // namespace
}  // namespace yelt::setting
