// The records that programs write to the socket, read into their fields.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "record_parse.h"

namespace orvanel::client {
namespace {

using namespace std::chrono;

// Feeds raw datagrams to ParseRecord with a fixed receive time and host name, and compares the
// Message that comes back. One table covers the accepted header forms and the fallback to plain
// text; further tests check the instant, the UTC offset and the local zone of a stamp, and that
// damaged input returns at all. The zone test changes TZ for the whole process and puts it back.
// This fixed time stands in the result wherever a record gives no usable time, so the tests can
// recognise it by equality.
const system_clock::time_point kReceived = system_clock::time_point(seconds(1'700'000'000));

// One datagram and the fields expected from it; an empty string means that the field stays empty.
struct ParseCase {
    const char* name;
    std::string_view bytes;
    int facility, severity;
    const char* host;
    const char* app;
    const char* procId;
    const char* msgId;
    const char* text;
    // Also true for a valid RFC 5424 header whose time is "-": the other fields are still read
    // from it.
    bool receivedTime;  // the record carries no time of its own
};

// The PRI is facility * 8 + severity: 131 is 16 * 8 + 3, and 191 (23 * 8 + 7) is the largest, so
// 192 is refused. A bad or absent PRI gives user.notice (1, 5) and keeps all the bytes as text. A
// good PRI before a bad header still counts, and only what follows it becomes text. Facility 0
// turns into 1 with the severity kept, so <2> gives 1, 2.
constexpr ParseCase kCases[] = {
    {"glibc syslog()", "<131>Dec  2 09:05:07 myapp[42]: disk full", 16, 3, "local", "myapp", "42", "", "disk full",
     false},
    {"logger -u without a pid", "<13>Jan 12 10:00:00 root: hello", 1, 5, "local", "root", "", "", "hello", false},
    {"RFC 3164 naming this host", "<14>Mar  3 01:02:03 local Norvel[9]: started\n", 1, 6, "local", "Norvel", "9", "",
     "started", false},
    // A local program does not speak for another machine: the name is text.
    {"RFC 3164 naming another host", "<34>Mar  3 01:02:03 mail01 sshd[77]: Accepted password for root", 4, 2, "local",
     "", "", "", "mail01 sshd[77]: Accepted password for root", false},
    {"logger -t \"my app\"", "<13>Mar  3 01:02:03 my app: x", 1, 5, "local", "", "", "", "my app: x", false},
    {"logger --rfc3164 -t \"my app\"", "<13>Mar  3 01:02:03 local my app: x", 1, 5, "local", "", "", "", "my app: x",
     false},
    {"RFC 5424 as logger writes it",
     "<11>1 2026-12-02T09:05:07.012345+01:00 box app 77 ID1 [timeQuality tzKnown=\"1\"] text here", 1, 3, "local",
     "app", "77", "ID1", "text here", false},
    // Only the kernel logs as kern, and never through the socket.
    {"kern.emerg in the local form", "<0>Mar  3 01:02:03 kernel: panic", 1, 0, "local", "kernel", "", "", "panic",
     false},
    {"kern.notice in the RFC 5424 form", "<5>1 2026-01-01T00:00:00Z h kernel - - - oops", 1, 5, "local", "kernel", "",
     "", "oops", false},
    {"kern.crit without a header", "<2>oops", 1, 2, "local", "", "", "", "oops", true},
    {"local7 stays local7", "<190>Mar  3 01:02:03 app: x", 23, 6, "local", "app", "", "", "x", false},
    // A day that the month does not have is no time: not moved into the
    // next month.
    {"Feb 30", "<13>Feb 30 10:00:00 app: x", 1, 5, "local", "", "", "", "Feb 30 10:00:00 app: x", true},
    {"Apr 31", "<13>Apr 31 10:00:00 app: x", 1, 5, "local", "", "", "", "Apr 31 10:00:00 app: x", true},
    {"Jun 31 padded", "<13>Jun 31 00:00:00 app: x", 1, 5, "local", "", "", "", "Jun 31 00:00:00 app: x", true},
    {"2026-02-31", "<13>1 2026-02-31T10:00:00Z h a - - - m", 1, 5, "local", "", "", "",
     "1 2026-02-31T10:00:00Z h a - - - m", true},
    {"2026-02-29, not a leap year", "<13>1 2026-02-29T10:00:00Z h a - - - m", 1, 5, "local", "", "", "",
     "1 2026-02-29T10:00:00Z h a - - - m", true},
    {"1900-02-29, not a leap year", "<13>1 1900-02-29T10:00:00Z h a - - - m", 1, 5, "local", "", "", "",
     "1 1900-02-29T10:00:00Z h a - - - m", true},
    {"2028-02-29, a leap year", "<13>1 2028-02-29T10:00:00Z h a - - - m", 1, 5, "local", "a", "", "", "m", false},
    {"2000-02-29, a leap year", "<13>1 2000-02-29T10:00:00Z h a - - - m", 1, 5, "local", "a", "", "", "m", false},
    {"2026-04-31", "<13>1 2026-04-31T10:00:00Z h a - - - m", 1, 5, "local", "", "", "",
     "1 2026-04-31T10:00:00Z h a - - - m", true},
    {"2026-12-31", "<13>1 2026-12-31T10:00:00Z h a - - - m", 1, 5, "local", "a", "", "", "m", false},
    {"a leap second at the end of a year", "<13>Dec 31 23:59:60 app: x", 1, 5, "local", "app", "", "", "x", false},
    {"a leap second at the end of a month", "<13>1 2016-12-31T23:59:60Z h a - - - m", 1, 5, "local", "a", "", "", "m",
     false},
    {"RFC 5424 with nil fields and a BOM", "<165>1 2026-01-01T00:00:00Z - - - - - \xEF\xBB\xBFhi", 20, 5, "local", "",
     "", "", "hi", false},
    {"RFC 5424 with a ] in quoted data", "<14>1 - h a - - [x y=\"a\\]b\"] msg", 1, 6, "local", "a", "", "", "msg",
     true},
    {"no PRI", "just some text", 1, 5, "local", "", "", "", "just some text", true},
    {"a PRI out of range", "<192>Dec  2 09:05:07 app: x", 1, 5, "local", "", "", "", "<192>Dec  2 09:05:07 app: x",
     true},
    {"an unclosed PRI", "<13 hello", 1, 5, "local", "", "", "", "<13 hello", true},
    {"a PRI and free text", "<12>free text", 1, 4, "local", "", "", "", "free text", true},
    {"a broken RFC 5424 header", "<13>1 notatime h a - - - m", 1, 5, "local", "", "", "", "1 notatime h a - - - m",
     true},
    // The clock holds the years 1678 to 2261 only; RFC 5424 allows 0000 to 9999.
    {"an RFC 5424 time past the clock's last year", "<13>1 4052-01-01T00:00:00Z h a - - - m", 1, 5, "local", "", "", "",
     "1 4052-01-01T00:00:00Z h a - - - m", true},
    {"an RFC 5424 time before the clock's first year", "<13>1 0001-01-01T00:00:00Z h a - - - m", 1, 5, "local", "", "",
     "", "1 0001-01-01T00:00:00Z h a - - - m", true},
    {"empty", "", 1, 5, "local", "", "", "", "", true},
    {"binary", std::string_view("\0\xff<\x01", 4), 1, 5, "local", "", "", "", std::string_view("\0\xff<\x01", 4).data(),
     true},
};

TEST(RecordParse, EachFormGivesItsFields) {
    for (const ParseCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The third argument becomes the host in every row, even where the record names another,
        // such as "box".
        yelt::sender::Message m = ParseRecord(c.bytes, kReceived, "local");
        EXPECT_EQ(m.facility, c.facility);
        EXPECT_EQ(m.severity, c.severity);
        EXPECT_EQ(m.host, c.host);
        EXPECT_EQ(m.appName, c.app);
        EXPECT_EQ(m.procId, c.procId);
        EXPECT_EQ(m.msgId, c.msgId);
        // This row's text begins with a NUL, so as a C string it would compare as empty. The bytes
        // are compared with their length instead.
        if (std::string_view(c.name) == "binary") {
            EXPECT_EQ(m.text, std::string(c.bytes));
        } else {
            EXPECT_EQ(m.text, c.text);
        }
        // Checks both directions: a row with false also fails if a readable stamp was dropped for
        // the receive time.
        EXPECT_EQ(m.time == kReceived, c.receivedTime);
    }
}

TEST(RecordParse, AnIetfTimeKeepsItsInstantAndOffset) {
    yelt::sender::Message m = ParseRecord("<13>1 2026-12-02T09:05:07.012345+01:30 h a - - - x", kReceived, "local");
    // 2026-12-02T07:35:07.012345Z
    EXPECT_EQ(duration_cast<microseconds>(m.time.time_since_epoch()).count(), 1796196907012345LL);
    // The offset is kept beside the instant, in minutes: +01:30 is 60 + 30 = 90. The assertion
    // guards the dereference that follows.
    ASSERT_TRUE(m.utcOffset.has_value());
    EXPECT_EQ(m.utcOffset->count(), 90);
}

// Converts back with the zone the process runs in, so the test holds under whatever TZ it is
// started with. The year is not compared, since the stamp carries none.
TEST(RecordParse, ABsdTimeIsReadInTheLocalZone) {
    yelt::sender::Message m = ParseRecord("<13>Dec  2 09:05:07 app: x", kReceived, "local");
    const std::time_t t = system_clock::to_time_t(m.time);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_mon counts from 0, so December is 11.
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 2);
    EXPECT_EQ(tm.tm_hour, 9);
    EXPECT_EQ(tm.tm_min, 5);
    EXPECT_EQ(tm.tm_sec, 7);
}

// Records read one after another, in the zone (TZ) in force at each: the
// stamps differ in one field or the zone changes between two of them.
TEST(RecordParse, EachBsdTimeIsReadInTheZoneInForce) {
    struct Case {
        const char* zone;
        std::string_view bytes;
        int month, day, hour, minute, second;  // UTC
    };
    // Row order matters: the same stamp follows itself under another zone, so a result carried
    // over from the row before would show. In TZ strings the sign is the reverse of the usual one:
    // XST-02:30 lies east of UTC, so 09:05:07 becomes 06:35:07, and YST+05 lies west, so 23:59:59
    // on March 16 becomes 04:59:59 on March 17.
    constexpr Case kZoneCases[] = {
        {"UTC0", "<13>Dec  2 09:05:07 app: x", 11, 2, 9, 5, 7},
        {"XST-02:30", "<13>Dec  2 09:05:07 app: x", 11, 2, 6, 35, 7},
        {"XST-02:30", "<13>Dec  2 09:05:08 app: x", 11, 2, 6, 35, 8},
        {"XST-02:30", "<13>Dec  2 09:06:08 app: x", 11, 2, 6, 36, 8},
        {"XST-02:30", "<13>Mar 15 23:59:59 app: x", 2, 15, 21, 29, 59},
        {"UTC0", "<13>Mar 15 23:59:59 app: x", 2, 15, 23, 59, 59},
        {"UTC0", "<13>Mar 16 23:59:59 app: x", 2, 16, 23, 59, 59},
        {"YST+05", "<13>Mar 16 23:59:59 app: x", 2, 17, 4, 59, 59},
    };
    const char* old = std::getenv("TZ");
    // Copied before the loop, because setenv may invalidate the pointer from getenv. nullopt keeps
    // an unset TZ apart from an empty one.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    for (const Case& c : kZoneCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::string(c.bytes));
        setenv("TZ", c.zone, 1);
        // localtime_r and its like need not look at TZ again by themselves; tzset makes the new
        // value take effect.
        tzset();
        const std::time_t t = system_clock::to_time_t(ParseRecord(c.bytes, kReceived, "local").time);
        std::tm tm{};
        // Read back in UTC, which TZ does not affect, so only the parser's own conversion is under
        // test.
        gmtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_mon, c.month);
        EXPECT_EQ(tm.tm_mday, c.day);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.minute);
        EXPECT_EQ(tm.tm_sec, c.second);
    }
    // The checks in the loop are EXPECT and not ASSERT, so a failed row still reaches this point
    // and later tests get their zone back.
    if (saved) {
        setenv("TZ", saved->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// Has no expectations: it passes when every call returns.
TEST(RecordParse, NoDatagramCrashesTheParser) {
    // Every prefix of every case, and bytes of every value after a PRI.
    for (const ParseCase& c : kCases) {
        // Runs from the empty prefix up to and including the whole record, so a header is cut at
        // each possible place.
        for (size_t n = 0; n <= c.bytes.size(); ++n) {
            ParseRecord(c.bytes.substr(0, n), kReceived, "h");
        }
    }
    // An int, because an unsigned char would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        // Puts the byte where an RFC 5424 time would start; the second call puts it where a BSD
        // tag would start.
        std::string s = "<13>1 ";
        s.push_back(static_cast<char>(b));
        ParseRecord(s, kReceived, "h");
        ParseRecord(std::string("<13>Dec  2 09:05:07 ") + static_cast<char>(b), kReceived, "h");
    }
}

}  // namespace
}  // namespace orvanel::client
