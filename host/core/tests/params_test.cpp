/*
 * Runs ParseParams over a table of parameter texts, then over one text whose values are read back.
 * A table row pairs a text with either an empty problem, when the parse must give a JSON object,
 * or a fragment that the refusal must contain. Two helpers build texts that sit exactly on the
 * depth or size bound or just past it.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "orvanel_host/params.h"

namespace {

using orvanel::host::kParamsMaxBytes;
using orvanel::host::ParamsError;
using orvanel::host::ParseParams;

// Wraps the number 1 in depth brackets of one kind: Nested(2, '[') gives [[1]] and Nested(2, '{')
// gives {"k":{"k":1}}. Openers and closers match in number, so depth is the only ground for
// refusing such a text.
std::string Nested(int depth, char open) {
    const std::string prefix = open == '[' ? "[" : "{\"k\":";
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += prefix;
    }
    text += "1";
    text.append(static_cast<size_t>(depth), open == '[' ? ']' : '}');
    return text;
}

// Trailing blanks set the exact byte count without changing the JSON value; a size below the
// text's length would cut the text.
std::string Padded(const std::string& text, size_t size) {
    std::string padded = text;
    padded.resize(size, ' ');
    return padded;
}

struct ParamsCase {
    const char* what;
    std::string text;
    // Empty: taken; else a part of the refusal.
    const char* problem;
};

TEST(ParamsTest, TakesOnlyWhatAHostCanHold) {
    // The object around "v" counts as a level, so Nested(63, '[') inside it makes 64 and is taken,
    // while Nested(64, '[') makes 65. The NUL row passes the length 9 (seven bytes of object, the
    // NUL, one brace), as a bare literal would end at the NUL.
    const ParamsCase cases[] = {
        {"empty object", "{}", ""},
        {"64 levels", "{\"v\":" + Nested(63, '[') + "}", ""},
        {"65 levels", "{\"v\":" + Nested(64, '[') + "}", "nests deeper than 64 levels"},
        {"64 objects", Nested(64, '{'), ""},
        {"65 objects", Nested(65, '{'), "nests deeper than 64 levels"},
        // What made jsoncpp throw out of the parse.
        {"1000 arrays", Nested(1000, '['), "nests deeper than 64 levels"},
        {"999 objects", Nested(999, '{'), "nests deeper than 64 levels"},
        // Brackets inside strings, escaped quotes among them, are no nesting.
        {"brackets in a text", "{\"v\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}", ""},
        // The quote after an escaped backslash ends the text.
        {"a backslash before the closing quote", "{\"v\":\"\\\\\",\"w\":" + Nested(64, '[') + "}",
         "nests deeper than 64 levels"},
        {"closers first", "]]]]" + Nested(64, '['), "is not valid JSON"},
        {"the bound", Padded("{\"v\":1}", kParamsMaxBytes), ""},
        {"one byte past the bound", Padded("{\"v\":1}", kParamsMaxBytes + 1), "is larger than 16 MiB"},
        {"a NUL byte after the object", std::string("{\"v\":1}\0{", 9), "holds a NUL byte"},
        {"empty", "", "is not valid JSON"},
        {"two objects", "{} {}", "is not valid JSON"},
        {"a duplicate key", "{\"a\":1,\"a\":2}", "is not valid JSON"},
        {"a comment", "{} // x", "is not valid JSON"},
        {"an array", "[1]", "must be a JSON object"},
    };
    for (const ParamsCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = ParseParams(c.text);
        if (*c.problem == '\0') {
            // The streamed message is evaluated only when the assertion fails, which is when
            // parsed holds a ParamsError.
            ASSERT_TRUE(std::holds_alternative<Json::Value>(parsed)) << std::get<ParamsError>(parsed).problem;
            EXPECT_TRUE(std::get<Json::Value>(parsed).isObject());
        } else {
            ASSERT_TRUE(std::holds_alternative<ParamsError>(parsed));
            const std::string& problem = std::get<ParamsError>(parsed).problem;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            // One line, fit for a log or a message.
            EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
        }
    }
}

TEST(ParamsTest, KeepsTheValues) {
    auto parsed = ParseParams(R"({"enable":true,"port":514,"app_filter":["a","b"],"server":"h\u00e9"})");
    ASSERT_TRUE(std::holds_alternative<Json::Value>(parsed));
    const Json::Value& value = std::get<Json::Value>(parsed);
    EXPECT_TRUE(value["enable"].asBool());
    EXPECT_EQ(value["port"].asInt(), 514);
    EXPECT_EQ(value["app_filter"][1].asString(), "b");
    EXPECT_EQ(value["server"].asString(), "h\xc3\xa9");
}

}  // namespace
