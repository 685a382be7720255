/*
 * Runs ParseLevelFilter over a table of texts and compares each result with the expected bits, or
 * with a refusal. Accepted and refused texts share the one table, and a single loop checks them
 * all.
 */
#include "setting/level_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace yelt::setting {
namespace {

struct LevelFilterCase {
    std::string text;
    // std::bitset::to_string writes the highest bit first, so "err", which is bit 3, reads
    // "00001000".
    std::optional<std::string> bits;  // bit 7 (debug) first; nullopt: refused
};

// Blanks around names are dropped: " err , warning ,info " sets bits 3, 4 and 6, giving
// "01011000". A wholly blank text lets every level through, yet an empty item between commas is
// refused.
const std::vector<LevelFilterCase> kCases = {
    {"", "11111111"},
    {"   ", "11111111"},
    {"\t", "11111111"},
    {"emerg", "00000001"},
    {"debug", "10000000"},
    {"emerg,alert,crit,err,warning,notice,info,debug", "11111111"},
    {"err,crit", "00001100"},
    {" err , warning ,info ", "01011000"},
    {"\terr\t,\tinfo", "01001000"},
    {"err,err", "00001000"},
    {"notice", "00100000"},
    {"error", std::nullopt},
    {"warn", std::nullopt},
    {"ERR", std::nullopt},
    {"Err", std::nullopt},
    {"err,,info", std::nullopt},
    {"err,", std::nullopt},
    {",err", std::nullopt},
    {",", std::nullopt},
    {"err info", std::nullopt},
    {"err;info", std::nullopt},
    {"3", std::nullopt},
    {"err\n", std::nullopt},
    {std::string("err\0", 4), std::nullopt},
};

TEST(LevelFilterTest, ParsesTheDocumentedFormOnly) {
    for (const LevelFilterCase& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const std::optional<std::bitset<8>> parsed = ParseLevelFilter(c.text);
        if (!c.bits) {
            EXPECT_FALSE(parsed.has_value()) << parsed->to_string();
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->to_string(), *c.bits);
    }
}

}  // namespace
}  // namespace yelt::setting
