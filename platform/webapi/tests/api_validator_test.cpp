/*
 * Tests list membership of string parameters, with a table of parameters and lists given as JSON
 * text. A match needs a parameter that is set and valid, and an array holding a string equal to
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/webapi.h"

namespace YELT {
namespace {

struct BelongCase {
    const char* name;
    // Built directly from the set flag, the invalid flag and the value, which allows mixes such as
    // an unset parameter that still carries "tcp".
    APIParameter<std::string> parameter;
    const char* listJson;
    bool belongs;
};

const BelongCase kBelongCases[] = {
    {"member", {true, false, "tcp"}, "[\"udp\", \"tcp\"]", true},
    {"not a member", {true, false, "TCP"}, "[\"udp\", \"tcp\"]", false},
    {"empty value, not a member", {true, false, ""}, "[\"udp\", \"tcp\"]", false},
    {"empty value, empty member", {true, false, ""}, "[\"\"]", true},
    {"not set", {false, false, "tcp"}, "[\"tcp\"]", false},
    {"invalid", {true, true, "tcp"}, "[\"tcp\"]", false},
    {"non-string members never match", {true, false, "1"}, "[1, true, null, [\"1\"]]", false},
    {"empty list", {true, false, "tcp"}, "[]", false},
    {"object, not array", {true, false, "tcp"}, "{\"tcp\": \"tcp\"}", false},
    {"text, not array", {true, false, "tcp"}, "\"tcp\"", false},
};

TEST(APIValidator, IsBelong) {
    for (const auto& c : kBelongCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(APIValidator::IsBelong(c.parameter, WebAPIUtil::ParseJson(c.listJson)), c.belongs);
    }
    // A null list, which is also what malformed list text parses to, has no members.
    EXPECT_FALSE(APIValidator::IsBelong({true, false, "tcp"}, Json::Value()));
}

}  // namespace
}  // namespace YELT
