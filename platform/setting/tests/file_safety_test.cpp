// How the store treats the file system around the settings file: modes,
// paths that are not files, missing directories, leftovers.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setting/tests/test_support.h"

namespace yelt::setting {
namespace {

using orvanel::test::ListDir;
using orvanel::test::ModeOf;
using orvanel::test::TryReadFile;
using orvanel::test::WriteFile;

using FileSafetyTest = testing::ScratchDirTest;

// Restores the process's umask at the end of the test.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

TEST_F(FileSafetyTest, NewFileIsWorldReadableWhateverTheUmask) {
    const UmaskGuard umask(077);
    YeltSyslogSetting setting;
    ASSERT_GE(setting.SettingSave(Path("client.conf")), 0);
    EXPECT_EQ(ModeOf(Path("client.conf")), 0644u);
    EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"client.conf"}) << "no temporary file left";
}

TEST_F(FileSafetyTest, ReplacedFileKeepsItsMode) {
    const std::string path = Path("client.conf");
    WriteFile(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    YeltSyslogSetting setting;
    ASSERT_GE(setting.SettingLoad(path), 0);
    setting.ServerSet("x");
    ASSERT_GE(setting.SettingSave(path), 0);
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(FileSafetyTest, DirectoryAtThePathFailsLoadAndSave) {
    const std::string path = Path("client.conf");
    ASSERT_TRUE(std::filesystem::create_directory(path));
    YeltSyslogSetting setting;
    EXPECT_LT(setting.SettingLoad(path), 0);

    YeltSyslogSetting fresh;
    EXPECT_LT(fresh.SettingSave(path), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"client.conf"});
}

TEST_F(FileSafetyTest, MissingDirectoryLoadsDefaultsButCannotBeSavedInto) {
    const std::string path = Path("no-such-dir/client.conf");
    YeltSyslogSetting setting;
    EXPECT_EQ(setting.SettingLoad(path), 0);
    EXPECT_LT(setting.SettingSave(path), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("no-such-dir")));
}

TEST_F(FileSafetyTest, FileInPlaceOfADirectoryFailsTheLoad) {
    WriteFile(Path("conf"), "not a directory");
    YeltSyslogSetting setting;
    EXPECT_LT(setting.SettingLoad(Path("conf/client.conf")), 0);
}

TEST_F(FileSafetyTest, SaveThroughASymlinkReplacesTheLinkNotItsTarget) {
    // The rename puts a regular file at the path; the old target stays as it
    // was, like any other old version of the file.
    const std::string target = Path("target.conf");
    const std::string link = Path("client.conf");
    WriteFile(target, R"({"server": "target"})");
    std::filesystem::create_symlink(target, link);
    YeltSyslogSetting setting;
    ASSERT_GE(setting.SettingLoad(link), 0);
    EXPECT_EQ(setting.ServerGet(), "target");
    setting.ServerSet("new");
    ASSERT_GE(setting.SettingSave(link), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TryReadFile(target), R"({"server": "target"})");
}

}  // namespace
}  // namespace yelt::setting
