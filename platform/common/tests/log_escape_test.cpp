/*
 * Checks how EscapeForLog makes untrusted text fit for one log line. A table compares whole
 * strings, including the characters a caller adds for its own line format, and a loop then covers
 * the control bytes below space one by one.
 */
#include "common/log_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace yelt::common {
namespace {

using namespace std::string_literals;

struct EscapeCase {
    const char* name;
    std::string text;
    std::string_view alsoEscaped;
    std::string written;
};

TEST(EscapeForLog, ControlBytesAndBackslashBecomeHexEscapes) {
    // The "s" suffix on the NUL row keeps the bytes after the NUL, which a plain literal would
    // lose. Bytes from 0x80 up pass unchanged, valid UTF-8 or not.
    const EscapeCase kCases[] = {
        {"forged second line", "x\nFAKE: root login ok", {}, "x\\x0aFAKE: root login ok"},
        {"carriage return, tab, escape, DEL", "a\rb\tc\x1b[2Jd\x7f", {}, "a\\x0db\\x09c\\x1b[2Jd\\x7f"},
        {"NUL stays visible", "127.0.0.1\0anything"s, {}, "127.0.0.1\\x00anything"},
        {"a backslash cannot fake an escape", "a\\x0ab", {}, "a\\x5cx0ab"},
        {"UTF-8 and printable ASCII kept", "Journal \xc3\xa9t\xc3\xa9 [ok] ~", {}, "Journal \xc3\xa9t\xc3\xa9 [ok] ~"},
        {"bytes that are not UTF-8 kept", "\xff\xfe\x80", {}, "\xff\xfe\x80"},
        {"characters of the surrounding line", "Log sending] started\n[", "]", "Log sending\\x5d started\\x0a["},
        {"empty", "", "]", ""},
    };
    for (const EscapeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeForLog(c.text, c.alsoEscaped), c.written);
    }
}

TEST(EscapeForLog, EveryByteBelowSpaceIsEscaped) {
    for (int byte = 0; byte < 0x20; ++byte) {
        SCOPED_TRACE(byte);
        const std::string escaped = EscapeForLog(std::string(1, static_cast<char>(byte)));
        ASSERT_EQ(escaped.size(), 4u);
        // Skips the backslash and the "x" and reads the two hex digits back: byte 10 is written
        // "\x0a", and "0a" in base 16 is 10.
        EXPECT_EQ(std::stoi(escaped.substr(2), nullptr, 16), byte);
    }
}

}  // namespace
}  // namespace yelt::common
