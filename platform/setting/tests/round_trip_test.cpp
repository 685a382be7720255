// Every value the store is given comes back exactly from the file, and the
// file's text is stable from one save to the next.
#include <climits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "setting/tests/test_support.h"

namespace yelt::setting {
namespace {

using orvanel::test::TryReadFile;
using orvanel::test::WriteFile;
using testing::GetAll;
using testing::SetAll;

// The name becomes the last part of the generated test name, so it must be unique in the table and
// hold only letters, digits and underscores, as GoogleTest requires.
struct RoundTripCase {
    std::string name;
    ClientSettings values;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would not be
// shown by its short name.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

// Sets only the text fields. Port, transport mode, ssl, format and service stay at the
// ClientSettings defaults, so these cases also round-trip the default integers.
ClientSettings With(std::string server, std::string severities, std::vector<std::string> facilities,
                    std::string certPath) {
    ClientSettings s;
    s.server = std::move(server);
    s.severities = std::move(severities);
    s.facilities = std::move(facilities);
    s.certPath = std::move(certPath);
    return s;
}

// All five parameters are int, so two swapped arguments still compile. Cases that repeat one
// number cannot show a mix-up between fields; 65536, 7, 2, 3, 5 can, as each value differs.
ClientSettings Ints(int port, int transMode, int ssl, int format, int service) {
    ClientSettings s;
    s.server = "syslog.example.net";
    s.port = port;
    s.transMode = transMode;
    s.ssl = ssl;
    s.format = format;
    s.service = service;
    return s;
}

// Gives 11 names times 200 rounds, 2200 entries. Even rounds push the bare name, so "Norvel"
// occurs 100 times; odd rounds push "Norvel 1" up to "Norvel 199". A store that dropped duplicates
// or sorted the list would fail the comparison.
std::vector<std::string> LongFacilityList() {
    const std::vector<std::string> names = {
        "Norvel",   "Tessik", "QrpStreamCarry", "BramHold", "WynStreamDepot", "MarStreamDepot", "Quelvex",
        "TarnLift", "Hollet", "FarworkHollet",  "PQZ"};
    std::vector<std::string> list;
    for (int round = 0; round < 200; ++round) {
        for (const std::string& name : names) {
            list.push_back(name + (round % 2 == 0 ? "" : " " + std::to_string(round)));
        }
    }
    return list;
}

// The NUL texts pass explicit lengths, since a string built from a plain literal would stop at the
// first zero byte. The long texts add up to 224096 bytes, well under the 1 MiB that a load
// accepts, so the save is not refused.
std::vector<RoundTripCase> Cases() {
    return {
        {"Defaults", ClientSettings{}},
        {"QuotesAndBackslashes",
         With(R"(a"b\c'd)", R"("err", \"info\" \\)", {R"(\")", R"(x"y)", R"(\\server\share)"}, R"(C:\certs\"x")")},
        {"NewlinesAndControls", With("line1\nline2\r\n\ttab", "\x01\x02\x1f\x7f", {"a\nb", "\r", "\b\f"}, "/dir\n/x")},
        {"EqualsAndHash",
         With("key=value#comment", "= # ; [section]", {"#", "=", "a=b", "# not a comment"}, "/path=with#signs")},
        {"Utf8", With("日本語.例え.jp", "ÄÖÜ ß € 😀", {"Ünïcödé", "中文", "\xF0\x9F\x98\x80"}, "/zertifikate/größe")},
        // Kept byte for byte even where the bytes are not UTF-8.
        {"BytesThatAreNotUtf8", With("\xff\xfe", "\xc3", {"\x80", "\xc0\xaf"}, "\xed\xa0\x80")},
        {"EmptyTextsInList", With("", "", {"", "", ""}, "")},
        {"NulInsideText", With(std::string("a\0b", 3), std::string("\0", 1), {std::string("x\0", 2)}, "")},
        {"LongFacilityList", With("host", "err", LongFacilityList(), "/certs/")},
        {"LongTexts",
         With(std::string(100000, 's'), std::string(50000, ','), {std::string(70000, 'f')}, std::string(4096, '/'))},
        {"NegativeInts", Ints(-1, -1, -1, -1, -1)},
        {"SmallestInts", Ints(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN)},
        {"LargestInts", Ints(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX)},
        {"OutOfRangeCodesKeptAsGiven", Ints(65536, 7, 2, 3, 5)},
    };
}

// Joins the scratch directory to the case parameter: each case runs in its own directory and never
// meets the client.conf of another case.
class RoundTripTest : public testing::ScratchDirTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Writer and reader are separate objects, and the writer is gone before the reader exists, so the
// values can reach the reader only through the file.
TEST_P(RoundTripTest, SavedValuesLoadBackExactly) {
    const ClientSettings& values = GetParam().values;
    const std::string path = Path("client.conf");
    {
        YeltSyslogSetting writer;
        SetAll(writer, values);
        // Checked before the save, so that a setter or getter at fault is not mistaken for a fault
        // in writing or reading the file.
        ASSERT_EQ(GetAll(writer), values) << "the getters give what the setters were given";
        ASSERT_GE(writer.SettingSave(path), 0);
    }
    YeltSyslogSetting reader;
    ASSERT_GE(reader.SettingLoad(path), 0);
    EXPECT_EQ(GetAll(reader), values);

    // Saving what was loaded writes the same text again.
    const std::string again = Path("again.conf");
    // The reader holds a loaded document, so this save encodes the settings on top of it, while
    // the writer had none and encoded from a null value. Both ways must give the same text.
    ASSERT_GE(reader.SettingSave(again), 0);
    // Compares optionals, and two unreadable files would compare equal; the asserted saves before
    // it are what make this a comparison of real text.
    EXPECT_EQ(TryReadFile(again), TryReadFile(path));
}

// The lambda takes the test name from the case, giving
// Values/RoundTripTest.SavedValuesLoadBackExactly/Defaults instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Values, RoundTripTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

using StoreTest = testing::ScratchDirTest;

// The defaults are spelled out as literals here because other tests compare with ClientSettings{},
// and a changed default in that type would pass them unnoticed.
TEST_F(StoreTest, FreshObjectHasPackageDefaults) {
    YeltSyslogSetting setting;
    const ClientSettings values = GetAll(setting);
    EXPECT_EQ(values.server, "");
    EXPECT_EQ(values.port, 514);
    EXPECT_EQ(values.transMode, 1);
    EXPECT_EQ(values.ssl, 0);
    EXPECT_EQ(values.format, 0);
    EXPECT_EQ(values.severities, "");
    EXPECT_TRUE(values.facilities.empty());
    EXPECT_EQ(values.service, 0);
    EXPECT_EQ(values.certPath, "");
}

TEST_F(StoreTest, MissingFileLoadsDefaultsOverEarlierValues) {
    YeltSyslogSetting setting;
    // Fills in values that are not defaults, so the load has to overwrite them and cannot pass by
    // leaving the object alone.
    SetAll(setting, With("old", "err", {"Norvel"}, "/c"));
    ASSERT_EQ(setting.SettingLoad(Path("absent.conf")), 0);
    EXPECT_EQ(GetAll(setting), ClientSettings{});
    EXPECT_FALSE(TryReadFile(Path("absent.conf"))) << "loading creates no file";
}

// Only server and port are in the file; the expected value starts from the defaults, so transMode,
// for example, must still be 1.
TEST_F(StoreTest, MissingMembersKeepDefaults) {
    WriteFile(Path("client.conf"), R"({"server": "10.0.0.1", "port": 6514})");
    YeltSyslogSetting setting;
    ASSERT_GE(setting.SettingLoad(Path("client.conf")), 0);
    ClientSettings expected;
    expected.server = "10.0.0.1";
    expected.port = 6514;
    EXPECT_EQ(GetAll(setting), expected);
}

TEST_F(StoreTest, UnsetValuesKeepTheirStoredValue) {
    const std::string path = Path("client.conf");
    ClientSettings stored = With("stored.example", "err,crit", {"PQZ", "Norvel"}, "/keys/");
    // Service 1 and transport mode 0 are the opposite of the defaults 0 and 1, so a value lost on
    // the way would show up as its default.
    stored.service = 1;
    stored.transMode = 0;
    {
        YeltSyslogSetting first;
        SetAll(first, stored);
        ASSERT_GE(first.SettingSave(path), 0);
    }
    {
        // What the set method does when it disables the client.
        YeltSyslogSetting second;
        ASSERT_GE(second.SettingLoad(path), 0);
        // The only setter called on this object. Everything else it saves comes from the load
        // before it; without that load the save would write defaults over the stored server and
        // lists.
        second.ServiceSet(0);
        ASSERT_GE(second.SettingSave(path), 0);
    }
    YeltSyslogSetting third;
    ASSERT_GE(third.SettingLoad(path), 0);
    // The one field expected to differ from what the first object stored.
    stored.service = 0;
    EXPECT_EQ(GetAll(third), stored);
}

TEST_F(StoreTest, UnknownMembersSurviveLoadAndSave) {
    const std::string path = Path("client.conf");
    WriteFile(path, R"({
        "zeta": {"nested": [1, "two", null, {"deep": true}]},
        "alpha": "kept as it is",
        "big": 12345678901234,
        "server": "old.example",
        "port": 1514
    })");
    YeltSyslogSetting setting;
    ASSERT_GE(setting.SettingLoad(path), 0);
    // Only the server changes after the load; the port is never set, so 1514 at the end must have
    // come through the loaded file.
    setting.ServerSet("new.example");
    ASSERT_GE(setting.SettingSave(path), 0);

    Json::Value saved;
    std::string errors;
    const std::optional<std::string> text = TryReadFile(path);
    ASSERT_TRUE(text);
    std::istringstream in(*text);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &saved, &errors)) << errors;
    Json::Value nested(Json::arrayValue);
    nested.append(1);
    nested.append("two");
    // A default-constructed Json::Value is null, matching the third element of the nested array.
    nested.append(Json::Value());
    // append returns a reference to the element now in the array, so the member is added to the
    // stored object and not to a temporary.
    nested.append(Json::Value(Json::objectValue))["deep"] = true;
    // Indexing a member that is absent yields null, so a lost "zeta" fails this comparison and
    // does not throw.
    EXPECT_EQ(saved["zeta"]["nested"], nested);
    EXPECT_EQ(saved["alpha"], "kept as it is");
    // The number does not fit in 32 bits, so it survives only if it is kept as a 64-bit integer.
    EXPECT_EQ(saved["big"].asInt64(), 12345678901234);
    EXPECT_EQ(saved["server"], "new.example");
    EXPECT_EQ(saved["port"], 1514);
}

TEST_F(StoreTest, PackageDefaultFileLoadsAsDefaults) {
    YeltSyslogSetting setting;
    // Every text is set to something else first, so the file has to bring back the defaults. A
    // member absent from the file would also load as its default.
    SetAll(setting, With("x", "y", {"z"}, "w"));
    ASSERT_GE(setting.SettingLoad(SETTING_TEST_DEFAULT_CONF), 0);
    EXPECT_EQ(GetAll(setting), ClientSettings{});
}

}  // namespace
}  // namespace yelt::setting
