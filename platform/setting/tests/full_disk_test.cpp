// A save onto a full file system fails and leaves the old file and nothing
// else.
#include <fstream>
#include <string>
#include <vector>

#include "setting/tests/test_support.h"
#include "support/small_tmpfs.h"

namespace yelt::setting {
namespace {

using orvanel::test::ListDir;
using orvanel::test::TryReadFile;
using testing::GetAll;
using testing::SetAll;

// Writes a file until the file system has no room left.
void FillUp(const std::string& path) {
    // Binary mode keeps the byte count exact, and opening the stream creates the filler if it is
    // not there yet.
    std::ofstream out(path, std::ios::binary);
    const std::string block(4096, 'f');
    // The bound of 1000 blocks is about 4 MB, far beyond the 64k mount of the test, so there the
    // loop ends through the failed stream. On a roomier file system it ends by the count, and the
    // assertion below reports that.
    for (int i = 0; i < 1000 && out; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // Flushing each block hands it to the file system at once, so a lack of room shows in the
        // stream's state on this turn and stops the loop.
        out.flush();
    }
    ASSERT_FALSE(out) << "the file system never filled up";
}

struct FullDiskCase {
    std::string name;
    // Decides why the save runs out of room: 20000 new bytes would fit an empty 64k mount, so that
    // case needs the filler, while 200000 exceed the 65536 bytes without it.
    bool fillFirst;       // fill the file system before saving
    std::size_t newSize;  // bytes of the new server text
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDiskTest : public testing::ScratchDirTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, SaveFailsAndKeepsTheOldFile) {
    const std::string mountPoint = Path("small");
    const orvanel::test::SmallTmpfs fs(mountPoint, "size=64k,mode=0755");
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
    // Taken as raw bytes, so that even a rewrite that decodes to the same settings would show.
    const std::optional<std::string> oldBytes = TryReadFile(path);
    ASSERT_TRUE(oldBytes);
    std::vector<std::string> expectedNames = {"client.conf"};
    if (GetParam().fillFirst) {
        FillUp(mountPoint + "/filler");
        expectedNames.push_back("filler");
    }

    // Loading first makes this an ordinary change of an existing file, so the failure below comes
    // from the save and not from a refused load.
    YeltSyslogSetting setting;
    ASSERT_GE(setting.SettingLoad(path), 0);
    setting.ServerSet(std::string(GetParam().newSize, 'n'));
    EXPECT_LT(setting.SettingSave(path), 0);

    EXPECT_EQ(TryReadFile(path), oldBytes);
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
