// Which records go out: the level filter and the application list together,
// applied to records as programs write them.
#include <gtest/gtest.h>

#include "record_filter.h"
#include "record_parse.h"
#include "setting/level_filter.h"

namespace orvanel::client {
namespace {

// Runs raw records through ParseRecord and then RecordFilter::Passes, so a row checks the parsed
// severity and application name together with the filter built from its level string and
// application list. A record has to satisfy both parts, and an empty part lets everything through.
struct FilterCase {
    const char* levels;
    std::vector<std::string> apps;
    const char* record;
    bool passes;
};

// The severity is the PRI modulo 8: <11> is 8 + 3, err, and <12> is 8 + 4, warning. Levels are a
// set and not a threshold, so "emerg,debug" refuses info, which lies between them.
const FilterCase kCases[] = {
    {"", {}, "<15>Dec  2 09:05:07 any: debug passes an empty filter", true},
    {"err", {}, "<11>Dec  2 09:05:07 any: err", true},
    {"err", {}, "<12>Dec  2 09:05:07 any: warning", false},
    {"err, crit", {}, "<10>Dec  2 09:05:07 any: crit", true},
    {"emerg,debug", {}, "<8>Dec  2 09:05:07 any: emerg", true},
    {"emerg,debug", {}, "<14>Dec  2 09:05:07 any: info", false},
    {"", {"Norvel", "PQZ"}, "<14>Dec  2 09:05:07 Norvel[1]: listed", true},
    {"", {"Norvel", "PQZ"}, "<14>Dec  2 09:05:07 PQZ: listed, no pid", true},
    {"", {"Norvel", "PQZ"}, "<14>Dec  2 09:05:07 norvel: case counts", false},
    {"", {"Norvel", "PQZ"}, "<14>Dec  2 09:05:07 Tessik: not listed", false},
    {"", {"Norvel"}, "<14>1 2026-12-02T09:05:07Z h Norvel 1 - - IETF app-name", true},
    {"", {"Norvel"}, "<14>1 2026-12-02T09:05:07Z h Norvelx 1 - - longer name", false},
    {"", {"Norvel"}, "no PRI, so no application", false},
    {"notice", {}, "no PRI: user.notice", true},
    {"err", {"Norvel"}, "<11>Dec  2 09:05:07 Norvel: both match", true},
    {"err", {"Norvel"}, "<14>Dec  2 09:05:07 Norvel: level does not", false},
    {"err", {"Norvel"}, "<11>Dec  2 09:05:07 Hollet: application does not", false},
};

TEST(RecordFilter, LevelsAndApplicationsTogether) {
    for (const FilterCase& c : kCases) {
        SCOPED_TRACE(std::string(c.levels) + " / " + c.record);
        auto levels = yelt::setting::ParseLevelFilter(c.levels);
        // Must stop the test here, because levels is dereferenced next and an empty optional has
        // no value to read.
        ASSERT_TRUE(levels.has_value());
        RecordFilter filter{*levels, c.apps};
        EXPECT_EQ(filter.Passes(ParseRecord(c.record, std::chrono::system_clock::now(), "h")), c.passes);
    }
}

}  // namespace
}  // namespace orvanel::client
