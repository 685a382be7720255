// A save onto a full file system fails and leaves the old file and nothing
// else.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace yelt::setting {
namespace {

using testing::GetAll;
using testing::ListDir;
using testing::ReadBytes;
using testing::SetAll;

// A small tmpfs, unmounted at the end of the test.
class SmallTmpfs {
public:
    explicit SmallTmpfs(std::string dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~SmallTmpfs() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

// Writes a file until the file system has no room left.
void FillUp(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1000 && out; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
    }
    ASSERT_FALSE(out) << "the file system never filled up";
}

struct FullDiskCase {
    std::string name;
    bool fillFirst;         // fill the file system before saving
    std::size_t newSize;    // bytes of the new server text
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }


class FullDiskTest : public testing::ScratchDirTest,
                     public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, SaveFailsAndKeepsTheOldFile) {
    const std::string mountPoint = Path("small");
    const SmallTmpfs fs(mountPoint);
    if (!fs.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.Error();
    }
    const std::string path = mountPoint + "/client.conf";
    ClientSettings old;
    old.server = "old.example";
    old.facilities = {"Norvel", "PQZ"};
    {
        YeltSyslogSetting setting;
        SetAll(setting, old);
        ASSERT_GE(setting.SettingSave(path), 0);
    }
    const std::optional<std::string> oldBytes = ReadBytes(path);
    ASSERT_TRUE(oldBytes);
    std::vector<std::string> expectedNames = {"client.conf"};
    if (GetParam().fillFirst) {
        FillUp(mountPoint + "/filler");
        expectedNames.push_back("filler");
    }

    YeltSyslogSetting setting;
    ASSERT_GE(setting.SettingLoad(path), 0);
    setting.ServerSet(std::string(GetParam().newSize, 'n'));
    EXPECT_LT(setting.SettingSave(path), 0);

    EXPECT_EQ(ReadBytes(path), oldBytes);
    EXPECT_EQ(ListDir(mountPoint), expectedNames) << "the temporary file is removed";
    YeltSyslogSetting reader;
    ASSERT_GE(reader.SettingLoad(path), 0);
    EXPECT_EQ(GetAll(reader), old);
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest,
                         ::testing::Values(FullDiskCase{"FilledBeforeTheSave", true, 20000},
                                           FullDiskCase{"NewFileLargerThanTheDisk", false, 200000}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace yelt::setting
