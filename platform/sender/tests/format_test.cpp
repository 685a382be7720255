// Message forms, byte for byte.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "sender/syslog_sender.h"

namespace yelt::sender {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The single-digit day shows the padding of BSD dates, and 12345 µs needs a leading zero: the IETF
// fraction is .012345.
constexpr auto kDec2 = sys_days{2026y / December / 2} + 9h + 5min + 7s + 12345us;
constexpr auto kDec22 = sys_days{2026y / December / 22} + 9h + 5min + 7s;
// Half an hour before midnight UTC, so an offset of 60 minutes moves day, month and year together.
constexpr auto kNewYearsEve = sys_days{2026y / December / 31} + 23h + 30min;

// The message that the rows vary. Its priority is 1 * 8 + 5 = 13, hence the <13> in most expected
// texts. The offset is 0 rather than unset, so that the zone of the machine running the test does
// not matter.
Message Base(system_clock::time_point time, minutes offset = 0min) {
    Message m;
    m.facility = 1;
    m.severity = 5;
    m.time = time_point_cast<system_clock::duration>(time);
    m.utcOffset = offset;
    m.host = "nas1";
    m.appName = "Orvanel";
    m.procId = "42";
    m.msgId = "TEST";
    m.text = "hello";
    return m;
}

struct FormatCase {
    const char* name;
    Format format;
    Message message;
    std::string expected;
};

// Takes the message by value and returns the changed copy, so a row can be written as one
// expression. The lambdas passed here must capture nothing, or they would not convert to a
// function pointer.
Message With(Message m, void (*change)(Message&)) {
    change(m);
    return m;
}

// Builds the table with each expected text written out or put together by hand, not by the
// formatter. In the invalid UTF-8 row, \xff and the lone \xc3 give one U+FFFD each, while
// \xed\xa0\x80, an encoded surrogate, gives three, one for each byte.
std::vector<FormatCase> Cases() {
    const std::string longHost(300, 'h'), longApp(60, 'a'), longProc(200, 'p'), longMsgId(40, 'm');
    // Every header field is longer than its limit: 300, 60, 200 and 40 bytes are cut to 255, 48,
    // 128 and 32.
    Message longFields = Base(kDec2);
    longFields.host = longHost;
    longFields.appName = longApp;
    longFields.procId = longProc;
    longFields.msgId = longMsgId;
    return {
        {"bsd day space-padded", Format::kBsd, Base(kDec2), "<13>Dec  2 09:05:07 nas1 Orvanel[42]: hello"},
        {"bsd two-digit day, local0.err, no pid", Format::kBsd,
         With(Base(kDec22, 60min),
              [](Message& m) {
                  // The priority is 16 * 8 + 3 = 131. Without a process id the brackets go as
                  // well.
                  m.facility = 16;
                  m.severity = 3;
                  m.procId.clear();
              }),
         "<131>Dec 22 10:05:07 nas1 Orvanel: hello"},
        {"bsd offset crosses the year", Format::kBsd, Base(kNewYearsEve, 60min),
         "<13>Jan  1 00:30:00 nas1 Orvanel[42]: hello"},
        {"bsd empty host and tag", Format::kBsd,
         With(Base(kDec2),
              [](Message& m) {
                  m.host.clear();
                  m.appName.clear();
                  m.procId.clear();
              }),
         "<13>Dec  2 09:05:07 - -: hello"},
        {"bsd tag of printable ascii without delimiters, at most 32", Format::kBsd,
         With(Base(kDec2),
              [](Message& m) {
                  m.host = "my host";
                  // The six characters a:b[c] become a_b_c_, which leaves room for 26 of the 40 x
                  // in a tag of 32.
                  m.appName = "a:b[c]" + std::string(40, 'x');
              }),
         "<13>Dec  2 09:05:07 my_host a_b_c_" + std::string(26, 'x') + "[42]: hello"},
        {"ietf all fields", Format::kIetf, Base(kDec2),
         "<13>1 2026-12-02T09:05:07.012345+00:00 nas1 Orvanel 42 TEST - hello"},
        {"ietf negative offset with minutes", Format::kIetf, Base(kDec2, -330min),
         "<13>1 2026-12-02T03:35:07.012345-05:30 nas1 Orvanel 42 TEST - hello"},
        {"ietf whole second, positive offset", Format::kIetf, Base(kDec22, 120min),
         "<13>1 2026-12-22T11:05:07.000000+02:00 nas1 Orvanel 42 TEST - hello"},
        {"ietf nil fields and no text", Format::kIetf,
         With(Base(kDec2),
              [](Message& m) {
                  m.host.clear();
                  m.appName.clear();
                  m.procId.clear();
                  m.msgId.clear();
                  // With no text the line ends right after the structured data's "-", without a
                  // trailing space.
                  m.text.clear();
              }),
         "<13>1 2026-12-02T09:05:07.012345+00:00 - - - - -"},
        {"ietf over-long header fields cut to their lengths", Format::kIetf, longFields,
         "<13>1 2026-12-02T09:05:07.012345+00:00 " + std::string(255, 'h') + " " + std::string(48, 'a') + " " +
             std::string(128, 'p') + " " + std::string(32, 'm') + " - hello"},
        {"ietf non-printable header bytes replaced", Format::kIetf,
         With(Base(kDec2),
              [](Message& m) {
                  m.host = "a b\tc";
                  m.appName = "Orv\x7f";
                  // One character in two bytes: replacement goes byte by byte and gives two
                  // underscores.
                  m.msgId = "\xc3\xa9";
              }),
         "<13>1 2026-12-02T09:05:07.012345+00:00 a_b_c Orv_ 42 __ - hello"},
        {"ietf utf-8 text kept, no BOM", Format::kIetf,
         With(Base(kDec2),
              [](Message& m) {
                  // The literal is split before the "e" because a hex escape takes every hex digit
                  // that follows, and e is one.
                  m.text =
                      "Gr\xc3\xbc\xc3\x9f"
                      "e \xe2\x9c\x93 \xf0\x9f\x93\x9c";
              }),
         "<13>1 2026-12-02T09:05:07.012345+00:00 nas1 Orvanel 42 TEST - Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x9c\x93 \xf0\x9f\x93\x9c"},
        {"ietf invalid utf-8 becomes U+FFFD", Format::kIetf,
         With(Base(kDec2), [](Message& m) { m.text = "\xff ok \xc3 \xed\xa0\x80"; }),
         "<13>1 2026-12-02T09:05:07.012345+00:00 nas1 Orvanel 42 TEST - \xef\xbf\xbd ok \xef\xbf\xbd "
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"pri lowest", Format::kIetf,
         With(Base(kDec2),
              [](Message& m) {
                  m.facility = 0;
                  m.severity = 0;
              }),
         "<0>1 2026-12-02T09:05:07.012345+00:00 nas1 Orvanel 42 TEST - hello"},
        {"pri highest", Format::kBsd,
         With(Base(kDec2),
              [](Message& m) {
                  // The upper end of the range: 23 * 8 + 7 = 191.
                  m.facility = 23;
                  m.severity = 7;
              }),
         "<191>Dec  2 09:05:07 nas1 Orvanel[42]: hello"},
    };
}

TEST(FormatMessage, Table) {
    for (const FormatCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatMessage(c.format, c.message), c.expected);
    }
}

// Without an offset the local zone's is written.
TEST(FormatMessage, LocalZoneWhenNoOffsetGiven) {
    const char* old = getenv("TZ");
    // Copied, because setenv may invalidate the pointer from getenv; afterwards old only tells
    // whether TZ was set.
    std::string saved = old ? old : "";
    // The sign in TZ is reversed: -02:30 lies east of UTC, so 09:05 is written as 11:35 with
    // +02:30.
    setenv("TZ", "XST-02:30", 1);
    tzset();
    Message m = Base(kDec2);
    m.utcOffset.reset();
    EXPECT_EQ(FormatMessage(Format::kIetf, m), "<13>1 2026-12-02T11:35:07.012345+02:30 nas1 Orvanel 42 TEST - hello");
    EXPECT_EQ(FormatMessage(Format::kBsd, m), "<13>Dec  2 11:35:07 nas1 Orvanel[42]: hello");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Messages formatted one after another, each in the zone (TZ) in force at
// its call: the time or the zone changes between two of them.
TEST(FormatMessage, EachBsdTimeIsWrittenInTheZoneInForce) {
    struct Case {
        const char* zone;
        system_clock::time_point time;
        const char* expected;
    };
    // Neighbouring rows change the zone at the same instant, or the time within one zone. A time
    // text reused from the previous call without regard to both would fail here. YST+05 is five
    // hours west: 09:05:08 becomes 04:05:08.
    const Case cases[] = {
        {"UTC0", time_point_cast<system_clock::duration>(kDec2), "<13>Dec  2 09:05:07 nas1 Orvanel[42]: hello"},
        {"XST-02:30", time_point_cast<system_clock::duration>(kDec2), "<13>Dec  2 11:35:07 nas1 Orvanel[42]: hello"},
        {"XST-02:30", time_point_cast<system_clock::duration>(kDec2 + 1s),
         "<13>Dec  2 11:35:08 nas1 Orvanel[42]: hello"},
        {"YST+05", time_point_cast<system_clock::duration>(kDec2 + 1s), "<13>Dec  2 04:05:08 nas1 Orvanel[42]: hello"},
        {"UTC0", time_point_cast<system_clock::duration>(kDec22), "<13>Dec 22 09:05:07 nas1 Orvanel[42]: hello"},
    };
    const char* old = getenv("TZ");
    std::string saved = old ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        setenv("TZ", c.zone, 1);
        // localtime_r is not required to read TZ again by itself, so the new zone is put in force
        // here.
        tzset();
        Message m = Base(c.time);
        m.utcOffset.reset();
        EXPECT_EQ(FormatMessage(Format::kBsd, m), c.expected);
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(FrameOctetCounted, LengthInBytes) {
    struct Case {
        std::string message, expected;
    };
    // The second message counts 5 bytes for "<13>1" and 6 * 2 for the " -" pairs, 17 in all. The
    // third is one character but two bytes.
    const Case cases[] = {
        {"", "0 "},
        {"<13>1 - - - - - -", "17 <13>1 - - - - - -"},
        {"\xc3\xa9", "2 \xc3\xa9"},
        {std::string(1000, 'x'), "1000 " + std::string(1000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 20));
        EXPECT_EQ(FrameOctetCounted(c.message), c.expected);
    }
}

TEST(TestMessage, NamesTheHostAndSaysWhatItIs) {
    // Zeroed and passed one byte short, so the name stays terminated even if gethostname cuts it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    Message m = TestMessage();
    EXPECT_EQ(m.host, host);
    EXPECT_EQ(m.appName, "Orvanel");
    EXPECT_EQ(m.facility, 1);
    EXPECT_EQ(m.severity, 5);
    EXPECT_NE(m.text.find("test of the remote syslog client"), std::string::npos);
    EXPECT_NE(m.text.find(host), std::string::npos);
    EXPECT_LT(abs(duration_cast<seconds>(system_clock::now() - m.time).count()), 60);
}

}  // namespace
}  // namespace yelt::sender
