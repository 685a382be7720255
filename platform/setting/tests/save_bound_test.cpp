// The store never saves a file that its own load would refuse: a save whose
// text would be larger than the load takes fails and keeps the old file, so
// that the next get and set still load it.
#include <cstddef>
#include <string>
#include <vector>

#include "setting/tests/test_support.h"

namespace yelt::setting {
namespace {

using orvanel::test::ListDir;
using orvanel::test::TryReadFile;
using orvanel::test::WriteFile;

// The load bound that the file's documentation gives: 1 MiB.
constexpr std::size_t kBound = std::size_t{1} << 20;

// The bytes a JSON string takes for each control character: "\u0001".
constexpr std::size_t kEscapedControl = 6;

// What the case sets on the loaded object. `emptyServerSize` is the size of
// the file the store writes for the same settings with an empty server, so a
// server of N plain bytes makes a file of emptyServerSize + N bytes.
struct BoundCase {
    const char* name;
    void (*set)(YeltSyslogSetting& setting, std::size_t emptyServerSize);
    bool saved;
};

constexpr BoundCase kCases[] = {
    {"server fills the bound exactly",
     [](YeltSyslogSetting& s, std::size_t base) { s.ServerSet(std::string(kBound - base, 'x')); }, true},
    {"server one byte over the bound",
     [](YeltSyslogSetting& s, std::size_t base) { s.ServerSet(std::string(kBound - base + 1, 'x')); }, false},
    {"control characters within the bound that escaping takes over it",
     [](YeltSyslogSetting& s, std::size_t) { s.ServerSet(std::string(kBound / kEscapedControl + 1, '\x01')); }, false},
    {"level filter far over the bound",
     [](YeltSyslogSetting& s, std::size_t) { s.SeverityStrSet(std::string(4 * kBound, ',')); }, false},
    {"facility list of short names over the bound",
     [](YeltSyslogSetting& s, std::size_t) { s.FacilityFilterSet(std::vector<std::string>(kBound / 8, "PQZ")); },
     false},
};

using SaveBoundTest = testing::ScratchDirTest;

TEST_F(SaveBoundTest, SaveFailsAndKeepsTheOldFileWhenTheLoadWouldRefuseIt) {
    const std::string path = Path("client.conf");
    std::size_t emptyServerSize = 0;
    {
        YeltSyslogSetting probe;
        ASSERT_GE(probe.SettingSave(path), 0);
        const auto probeText = TryReadFile(path);
        ASSERT_TRUE(probeText);
        emptyServerSize = probeText->size();
    }
    for (const BoundCase& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            YeltSyslogSetting old;
            old.ServerSet("old.example");
            old.ServiceSet(1);
            ASSERT_GE(old.SettingSave(path), 0);
        }
        const auto oldText = TryReadFile(path);
        ASSERT_TRUE(oldText);

        YeltSyslogSetting setting;
        ASSERT_GE(setting.SettingLoad(path), 0);
        setting.ServerSet("");
        setting.ServiceSet(0);
        c.set(setting, emptyServerSize);
        const int result = setting.SettingSave(path);
        EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"client.conf"}) << "no temporary file left";

        // Whatever the save did, the next get and set load the file.
        YeltSyslogSetting next;
        ASSERT_GE(next.SettingLoad(path), 0);
        if (c.saved) {
            EXPECT_GE(result, 0);
            EXPECT_EQ(TryReadFile(path)->size(), kBound);
            EXPECT_EQ(next.ServerGet(), setting.ServerGet());
        } else {
            EXPECT_LT(result, 0);
            EXPECT_EQ(TryReadFile(path), oldText) << "the old file is kept";
            EXPECT_EQ(next.ServiceGet(), 1);
            // A set that disables the client still gets through.
            next.ServiceSet(0);
            EXPECT_GE(next.SettingSave(path), 0);
        }
    }
}

TEST_F(SaveBoundTest, LoadedFileThatSavingWouldGrowOverTheBoundIsKept) {
    // Compact, so within the bound; saved with one element a line, over it.
    std::string compact = R"({"kept":[)";
    for (std::size_t i = 0; i < kBound / 4; ++i) {
        compact += i == 0 ? "0" : ",0";
    }
    compact += "]}";
    ASSERT_LT(compact.size(), kBound);
    const std::string path = Path("client.conf");
    WriteFile(path, compact);

    YeltSyslogSetting setting;
    ASSERT_GE(setting.SettingLoad(path), 0);
    setting.ServerSet("new.example");
    EXPECT_LT(setting.SettingSave(path), 0);
    EXPECT_TRUE(TryReadFile(path) == compact) << "the old file is kept";
    EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"client.conf"});
}

}  // namespace
}  // namespace yelt::setting
