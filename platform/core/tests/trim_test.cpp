/*
 * Checks StrTrimSpace from a table, writing once to a separate buffer and once over the text
 * itself. White space goes at both ends but stays inside, and a text of nothing else becomes
 * empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_impl.h"

namespace yelt::core {
namespace {

struct TrimCase {
    const char* text;
    const char* trimmed;
};

constexpr TrimCase kTrimCases[] = {
    {"a1b2c3d4\n", "a1b2c3d4"},
    {"  both ends \t", "both ends"},
    {"inner  space", "inner  space"},
    {" \t\r\n\v\f", ""},
    {"", ""},
    {"\r\nx\r\n", "x"},
};

TEST(StrTrimSpace, SeparateAndSameBuffer) {
    for (const auto& c : kTrimCases) {
        SCOPED_TRACE(c.text);
        // Filled with X, so a missing NUL or a leftover byte would show in the comparison.
        std::vector<char> out(std::string(c.text).size() + 1, 'X');
        ASSERT_EQ(StrTrimSpace(c.text, out.data()), 0);
        EXPECT_STREQ(out.data(), c.trimmed);

        // The extra byte copies the closing NUL.
        std::vector<char> inPlace(c.text, c.text + std::string(c.text).size() + 1);
        ASSERT_EQ(StrTrimSpace(inPlace.data(), inPlace.data()), 0);
        EXPECT_STREQ(inPlace.data(), c.trimmed);
    }
}

TEST(StrTrimSpace, NullFails) {
    char out[4];
    EXPECT_LT(StrTrimSpace(nullptr, out), 0);
    EXPECT_EQ(ErrGet(), YLIBC_ERR_BAD_ARGUMENT);
    EXPECT_LT(StrTrimSpace("x", nullptr), 0);
}

}  // namespace
}  // namespace yelt::core
