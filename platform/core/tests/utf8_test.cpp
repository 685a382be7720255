/*
 * Runs a table of byte strings through UnicodeIsUTF8 and compares each verdict with the expected
 * one, then checks the null pointer on its own, because that case also has an error code to read
 * back. The strings are NUL-terminated, so a sequence cut short is followed by the terminator,
 * which the decoder must refuse as a continuation byte.
 */
#include <gtest/gtest.h>

#include "core/core_impl.h"

namespace yelt::core {
namespace {

struct Utf8Case {
    const char* name;
    const char* text;
    bool valid;
};

// The cases sit on both sides of the limits in SequenceLength. After lead ED the second byte may
// reach 9F, so ED 9F BF passes and ED A0 80 fails. One literal is split before "cd" because c and
// d are hex digits and would otherwise join the \xBF escape.
constexpr Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ascii", "-----BEGIN CERTIFICATE-----\n", true},
    {"two bytes, lowest", "\xC2\x80", true},
    {"two bytes, highest", "\xDF\xBF", true},
    {"three bytes", "\xE2\x82\xAC", true},
    {"three bytes, below surrogates", "\xED\x9F\xBF", true},
    {"three bytes, above surrogates", "\xEE\x80\x80", true},
    {"three bytes, highest", "\xEF\xBF\xBF", true},
    {"four bytes", "\xF0\x9F\x98\x80", true},
    {"four bytes, U+10FFFF", "\xF4\x8F\xBF\xBF", true},
    {"byte-order mark before text", "\xEF\xBB\xBF-----BEGIN CERTIFICATE-----", true},
    {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", true},
    {"overlong two bytes C0", "\xC0\x80", false},
    {"overlong two bytes C1", "\xC1\xBF", false},
    {"overlong three bytes", "\xE0\x80\xAF", false},
    {"overlong three bytes, highest", "\xE0\x9F\xBF", false},
    {"overlong four bytes", "\xF0\x80\x80\xAF", false},
    {"overlong four bytes, highest", "\xF0\x8F\xBF\xBF", false},
    {"surrogate D800", "\xED\xA0\x80", false},
    {"surrogate DFFF", "\xED\xBF\xBF", false},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false},
    {"lead F5", "\xF5\x80\x80\x80", false},
    {"lead FF", "\xFF", false},
    {"truncated two bytes", "\xC2", false},
    {"truncated three bytes", "a\xE2\x82", false},
    {"truncated four bytes", "\xF0\x9F\x98", false},
    {"truncated before ascii", "\xE2\x82x", false},
    {"stray continuation", "\x80", false},
    {"stray continuation inside",
     "ab\xBF"
     "cd",
     false},
    {"DER certificate start", "\x30\x82\x03\x2B\x30\x82", false},
};

TEST(UnicodeIsUTF8, StrictForms) {
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnicodeIsUTF8(c.text) != 0, c.valid);
    }
}

TEST(UnicodeIsUTF8, NullIsNotText) {
    EXPECT_EQ(UnicodeIsUTF8(nullptr), 0);
    // Read after the call above, which is what sets the code.
    EXPECT_EQ(ErrGet(), YLIBC_ERR_BAD_ARGUMENT);
}

}  // namespace
}  // namespace yelt::core
