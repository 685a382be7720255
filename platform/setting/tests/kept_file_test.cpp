// A file that has not changed is not read again: the store keeps what it
// decoded, for every store object of the process. Every change that another
// process makes is seen by the next load, however soon it follows, whether
// the file is rewritten in place with the same size, replaced, its times set
// back, or removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "setting/tests/test_support.h"
#include "support/case_name.h"
#include "support/open_watch.h"

namespace yelt::setting {
namespace {

using orvanel::test::OpenWatch;
using orvanel::test::WriteFile;

constexpr char kName[] = "client.conf";

std::string WithPort(int port) { return "{\"port\": " + std::to_string(port) + ", \"server\": \"a.example\"}\n"; }

// Runs `change` in a child process and waits for it; the child's status is
// 0 when the change was made.
int InAnotherProcess(const std::function<bool()>& change) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(change() ? 0 : 1);
    }
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KeptFileTest : public testing::ScratchDirTest {
protected:
    void SetUp() override {
        testing::ScratchDirTest::SetUp();
        watch_.emplace(Dir());
    }
    std::string File() const { return Path(kName); }

    // Loads until a load no longer opens the file (it waits for the file's
    // times to lie clearly behind it), at most a few seconds; false when
    // every load opened it.
    bool LoadsFromWhatWasKept() {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < bound) {
            YeltSyslogSetting setting;
            watch_->Opens(kName);
            if (setting.SettingLoad(File()) < 0) {
                return false;
            }
            if (watch_->Opens(kName) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::optional<OpenWatch> watch_;
};

TEST_F(KeptFileTest, AnUnchangedFileIsNotOpenedAgain) {
    WriteFile(File(), WithPort(601));
    ASSERT_TRUE(LoadsFromWhatWasKept()) << "every load opened the file";
    for (int i = 0; i < 20; ++i) {
        YeltSyslogSetting setting;
        ASSERT_EQ(setting.SettingLoad(File()), 0);
        EXPECT_EQ(setting.PortGet(), 601);
        EXPECT_EQ(setting.ServerGet(), "a.example");
    }
    EXPECT_EQ(watch_->Opens(kName), 0);
}

// What a kept file is saved from still holds its members that the store does
// not know.
TEST_F(KeptFileTest, ASaveFromAKeptFileKeepsItsUnknownMembers) {
    WriteFile(File(), "{\"port\": 602, \"extra\": {\"kept\": true}}\n");
    ASSERT_TRUE(LoadsFromWhatWasKept());
    YeltSyslogSetting setting;
    ASSERT_EQ(setting.SettingLoad(File()), 0);
    setting.PortSet(603);
    ASSERT_EQ(setting.SettingSave(File()), 0);
    YeltSyslogSetting again;
    ASSERT_EQ(again.SettingLoad(File()), 0);
    EXPECT_EQ(again.PortGet(), 603);
    EXPECT_NE(orvanel::test::ReadFile(File()).find("\"kept\" : true"), std::string::npos);
}

struct ChangeCase {
    std::string name;
    // Made by another process right after a load that took the kept file.
    std::function<bool(const std::string& path)> change;
    int loadResult;
    int port;  // after the change; 514 is the default of a missing file
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class KeptFileChangeTest : public KeptFileTest, public ::testing::WithParamInterface<ChangeCase> {};

bool RewriteInPlace(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

const ChangeCase kChanges[] = {
    {"rewritten in place with the same size", [](const std::string& p) { return RewriteInPlace(p, WithPort(701)); }, 0,
     701},
    {"rewritten in place and its modification time set back",
     [](const std::string& p) {
         struct stat before {};
         if (::stat(p.c_str(), &before) != 0 || !RewriteInPlace(p, WithPort(702))) {
             return false;
         }
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
     },
     0, 702},
    {"replaced by rename with the same size",
     [](const std::string& p) {
         return common::ReplaceFile(p, WithPort(703),
                                    common::ReplaceMode{0644, std::nullopt, common::KeepExisting::kMode})
             .Ok();
     },
     0, 703},
    {"grown in place",
     [](const std::string& p) { return RewriteInPlace(p, "{\"port\": 704, \"server\": \"a.example\", \"ssl\": 1}\n"); },
     0, 704},
    {"removed", [](const std::string& p) { return ::unlink(p.c_str()) == 0; }, 0, 514},
    {"replaced by a directory",
     [](const std::string& p) { return ::unlink(p.c_str()) == 0 && ::mkdir(p.c_str(), 0755) == 0; }, -1, 0},
    {"made malformed with the same size",
     [](const std::string& p) { return RewriteInPlace(p, "{\"port\": \"7\", \"server\": \"a.example\"}\n"); }, -1, 0},
};

TEST_P(KeptFileChangeTest, TheNextLoadSeesTheChange) {
    const ChangeCase& c = GetParam();
    WriteFile(File(), WithPort(700));
    ASSERT_TRUE(LoadsFromWhatWasKept());
    ASSERT_EQ(InAnotherProcess([&] { return c.change(File()); }), 0);
    YeltSyslogSetting setting;
    ASSERT_EQ(setting.SettingLoad(File()), c.loadResult);
    if (c.loadResult == 0) {
        EXPECT_EQ(setting.PortGet(), c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, KeptFileChangeTest, ::testing::ValuesIn(kChanges), orvanel::test::CaseName());

// Threads that load while another process replaces the file over and over
// each see one whole version, and once it stops, the last.
TEST_F(KeptFileTest, ThreadsLoadingDuringReplacesSeeWholeVersionsAndThenTheLast) {
    constexpr int kVersions = 200;
    WriteFile(File(), WithPort(1000));
    const pid_t writer = ::fork();
    if (writer == 0) {
        bool ok = true;
        for (int i = 1; i <= kVersions && ok; ++i) {
            ok = common::ReplaceFile(File(), WithPort(1000 + i),
                                     common::ReplaceMode{0644, std::nullopt, common::KeepExisting::kMode})
                     .Ok();
        }
        ::_exit(ok ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                YeltSyslogSetting setting;
                if (setting.SettingLoad(File()) != 0 || setting.PortGet() < 1000 ||
                    setting.PortGet() > 1000 + kVersions || setting.ServerGet() != "a.example") {
                    ++wrong;
                }
            }
        });
    }
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(wrong, 0);
    YeltSyslogSetting last;
    ASSERT_EQ(last.SettingLoad(File()), 0);
    EXPECT_EQ(last.PortGet(), 1000 + kVersions);
}

}  // namespace
}  // namespace yelt::setting
