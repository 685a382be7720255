/*
 * Tests JSON parsing: well-formed text gives its value, and malformed text gives null instead of
 * an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/webapi.h"

namespace YELT {
namespace {

TEST(ParseJson, WellFormed) {
    const Json::Value list = WebAPIUtil::ParseJson("[\"udp\",\"tcp\"]");
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].asString(), "tcp");
    EXPECT_EQ(WebAPIUtil::ParseJson("{\"a\": {\"b\": [1, 2.5, null]}}")["a"]["b"][1].asDouble(), 2.5);
    // A bare number may stand at the top level, with spaces around it.
    EXPECT_EQ(WebAPIUtil::ParseJson(" 42 ").asInt(), 42);
    EXPECT_EQ(WebAPIUtil::ParseJson("\"text\"").asString(), "text");
}

const char* const kMalformed[] = {
    "",
    "   ",
    "[",
    "[\"udp\",]",
    "{\"a\": 1,}",
    "[1] trailing",
    "[1][2]",
    "{'a': 1}",
    "// comment\n[1]",
    "{\"a\": 1, \"a\": 2}",
    "[NaN]",
    "{1: 2}",
    "\"unterminated",
    "[\"\\x41\"]",
    "nul",
};

TEST(ParseJson, MalformedGivesNull) {
    for (const char* text : kMalformed) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(WebAPIUtil::ParseJson(text).isNull());
    }
    // The explicit length of 7 keeps the NUL and the "[2]" after it; without it the string would
    // end at "[1]" and parse.
    EXPECT_TRUE(WebAPIUtil::ParseJson(std::string("[1]\0[2]", 7)).isNull());
}

TEST(ParseJson, DeepNestingGivesNull) {
    // The brackets balance, so depth is the sole reason to refuse: jsoncpp throws past its nesting
    // limit, and ParseJson turns that into null.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(WebAPIUtil::ParseJson(deep).isNull());
}

}  // namespace
}  // namespace YELT
