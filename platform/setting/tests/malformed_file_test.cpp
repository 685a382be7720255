// A file the store cannot read as its own fails the load, and the same object
// then refuses to save over it: the file stays as it was for someone to look at.
#include <string>
#include <vector>

#include "setting/tests/test_support.h"

namespace yelt::setting {
namespace {

using orvanel::test::TryReadFile;
using orvanel::test::WriteFile;

struct MalformedCase {
    std::string name;
    std::string content;
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

// Four rounds of all 256 values give 1024 bytes, beginning with a NUL.
std::string AllBytes() {
    std::string bytes;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b) {
            bytes.push_back(static_cast<char>(b));
        }
    }
    return bytes;
}

// Each content breaks one rule: the syntax, a member's type or range, the kind of root, or the
// size. 4294967296 is 2^32, which would turn into 0 if cut to 32 bits, and -2147483649 is one
// below the smallest 32-bit int. The explicit length 3 keeps the NUL after "{}", which a plain
// literal would lose. The largest case is well-formed JSON, so only its size can fail it.
std::vector<MalformedCase> Cases() {
    return {
        {"Empty", ""},
        {"TruncatedInNumber", R"({"server": "a", "port": 5)"},
        {"TruncatedAfterComma", R"({"server": "a",)"},
        {"TruncatedInText", R"({"server": "a)"},
        {"PortAsText", R"({"port": "514"})"},
        {"PortAsReal", R"({"port": 514.5})"},
        {"PortAsIntegralReal", R"({"port": 514.0})"},
        {"PortBeyondInt", R"({"port": 4294967296})"},
        {"PortBelowInt", R"({"port": -2147483649})"},
        {"SslAsBoolean", R"({"ssl": true})"},
        {"ServiceAsNull", R"({"service": null})"},
        {"ServerAsNumber", R"({"server": 5})"},
        {"LevelFilterAsArray", R"({"level_filter": ["err"]})"},
        {"CertPathAsObject", R"({"cert_path": {}})"},
        {"FacilityListAsText", R"({"facility_filter": "Norvel"})"},
        {"FacilityListWithNumber", R"({"facility_filter": ["Norvel", 3]})"},
        {"ArrayRoot", R"([{"server": "a"}])"},
        {"TextRoot", R"("server")"},
        {"NumberRoot", "42"},
        {"Garbage", "hello world"},
        {"KeyValueLines", "server=a\nport=514\n"},
        {"TrailingText", R"({"server": "a"} x)"},
        {"TwoObjects", "{}{}"},
        {"DuplicateMember", R"({"port": 1, "port": 2})"},
        {"Comment", "// settings\n{}"},
        {"Binary", AllBytes()},
        {"NulAfterObject", std::string("{}\0", 3)},
        // Past the JSON parser's own bound of nesting, where it throws.
        {"NestedDeeperThanTheParserGoes", R"({"extra": )" + std::string(1100, '[') + std::string(1100, ']') + "}"},
        {"LargerThanOneMiB", R"({"server": ")" + std::string((1 << 20) + 16, 'x') + R"("})"},
    };
}

class MalformedFileTest : public testing::ScratchDirTest, public ::testing::WithParamInterface<MalformedCase> {};

// One object goes through a failed load and then a save, since the refusal to save depends on what
// that object met before.
TEST_P(MalformedFileTest, LoadFailsAndNothingIsSavedOverTheFile) {
    const std::string path = Path("client.conf");
    WriteFile(path, GetParam().content);

    YeltSyslogSetting setting;
    // A value set before the load differs from the default and from the contents of the file, so a
    // load that reset or partly filled the object would be noticed.
    setting.ServerSet("before");
    EXPECT_LT(setting.SettingLoad(path), 0);
    EXPECT_EQ(setting.ServerGet(), "before") << "a failed load changes no value";

    // A caller that goes on regardless must not lose the file.
    setting.ServerSet("replacement");
    // Setting a new value does not lift the refusal; only a later load that succeeds does, as the
    // LoadRecoveryTest cases show.
    EXPECT_LT(setting.SettingSave(path), 0);
    EXPECT_EQ(TryReadFile(path), GetParam().content);
    EXPECT_EQ(orvanel::test::ListDir(Dir()), std::vector<std::string>{"client.conf"});
}

// The case names become part of the test names, so they hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(Files, MalformedFileTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

using LoadRecoveryTest = testing::ScratchDirTest;

// The refusal to save belongs to the latest load and does not last for the object's life. The
// reader finds the server from the good file next to the port set afterwards, so the save carried
// both.
TEST_F(LoadRecoveryTest, GoodLoadAfterFailedOneAllowsSavingAgain) {
    const std::string bad = Path("bad.conf");
    const std::string good = Path("good.conf");
    WriteFile(bad, "{");
    WriteFile(good, R"({"server": "good.example"})");

    YeltSyslogSetting setting;
    ASSERT_LT(setting.SettingLoad(bad), 0);
    ASSERT_GE(setting.SettingLoad(good), 0);
    setting.PortSet(1514);
    ASSERT_GE(setting.SettingSave(good), 0);

    YeltSyslogSetting reader;
    ASSERT_GE(reader.SettingLoad(good), 0);
    EXPECT_EQ(reader.ServerGet(), "good.example");
    EXPECT_EQ(reader.PortGet(), 1514);
}

// A missing file counts as a successful load of defaults, with result 0, and so lifts the refusal
// as well. "[]" is valid JSON that fails only because its root is not an object.
TEST_F(LoadRecoveryTest, MissingFileAfterFailedLoadAllowsSaving) {
    WriteFile(Path("bad.conf"), "[]");
    YeltSyslogSetting setting;
    ASSERT_LT(setting.SettingLoad(Path("bad.conf")), 0);
    ASSERT_EQ(setting.SettingLoad(Path("fresh.conf")), 0);
    EXPECT_GE(setting.SettingSave(Path("fresh.conf")), 0);
}

}  // namespace
}  // namespace yelt::setting
