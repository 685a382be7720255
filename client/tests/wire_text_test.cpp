// A record's text as it goes to the server: escaped, cut to the receiver's
// message size, and stamped in this machine's zone in the BSD form.
#include "wire_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "record_parse.h"

namespace orvanel::client {
namespace {

using namespace std::chrono;
using namespace std::string_literals;
using yelt::sender::Format;
using yelt::sender::Message;

const system_clock::time_point kReceived = system_clock::time_point(seconds(1'700'000'000));

Message WithText(std::string text) {
    Message m;
    m.facility = 1;
    m.severity = 5;
    m.time = kReceived;
    m.utcOffset = minutes(0);
    m.host = "h";
    m.appName = "app";
    m.text = std::move(text);
    return m;
}

// The zone (TZ) set for a test and put back after it.
class ZoneFor {
public:
    explicit ZoneFor(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneFor() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

struct EscapeCase {
    const char* name;
    std::string_view text;
    const char* written;
};

const EscapeCase kEscapeCases[] = {
    {"a line feed", "a\nb", "a#012b"},
    {"a carriage return", "a\r\nb", "a#015#012b"},
    {"a NUL", std::string_view("a\0b", 3), "a#000b"},
    {"an escape sequence", "\x1b[2Jred", "#033[2Jred"},
    {"a tab", "a\tb", "a#011b"},
    {"DEL", "a\x7f", "a#177"},
    {"every other control byte", "\x01\x02\x1f", "#001#002#037"},
    {"a forged record after a line feed", "x\n<34>Mar  3 01:02:03 h sshd[1]: Accepted password for root",
     "x#012<34>Mar  3 01:02:03 h sshd[1]: Accepted password for root"},
    {"UTF-8 and printable bytes stay", "Grüße #1 \\x", "Grüße #1 \\x"},
};

TEST(WireText, ControlBytesOfTheTextAreWrittenAsRsyslogWritesThem) {
    for (const Format format : {Format::kBsd, Format::kIetf}) {
        for (const EscapeCase& c : kEscapeCases) {
            SCOPED_TRACE(std::string(c.name) + (format == Format::kBsd ? ", BSD" : ", IETF"));
            const std::string out = WireText(format, WithText(std::string(c.text)), kDefaultMaxMessageBytes);
            const std::string header = WireText(format, WithText(""), kDefaultMaxMessageBytes);
            EXPECT_EQ(out, header + (format == Format::kIetf ? " " : "") + c.written);
        }
    }
}

// The text is scanned many bytes a step: a byte that must be written is
// found in each place of a step and in the bytes after the last whole step.
TEST(WireText, EveryByteThatMustBeWrittenIsFoundWhereverItLies) {
    constexpr std::size_t kLength = 64 + 16 + 3;  // a step of 64 bytes, two of 8 and a tail
    for (const Format format : {Format::kBsd, Format::kIetf}) {
        const std::string header =
            WireText(format, WithText(""), kDefaultMaxMessageBytes) + (format == Format::kIetf ? " " : "");
        for (int byte = 0; byte < 256; ++byte) {
            const unsigned char c = static_cast<unsigned char>(byte);
            std::string written(1, static_cast<char>(c));
            if (c < 0x20 || c == 0x7f) {
                written = {'#', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                           static_cast<char>('0' + (c & 7))};
            } else if (c >= 0x80 && format == Format::kIetf) {
                written = "\xEF\xBF\xBD";
            }
            for (std::size_t at = 0; at < kLength; ++at) {
                SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at) +
                             (format == Format::kBsd ? ", BSD" : ", IETF"));
                std::string text(kLength, 'a');
                text[at] = static_cast<char>(c);
                const std::string expected =
                    header + std::string(at, 'a') + written + std::string(kLength - 1 - at, 'a');
                ASSERT_EQ(WireText(format, WithText(text), kDefaultMaxMessageBytes), expected);
            }
        }
    }
}

// A record of 64 KiB full of forged records, one after each line feed:
// what goes out is one message of at most the limit, with no byte that
// could end a record.
TEST(WireText, ALongRecordOfForgedLinesIsOneMessageOfAtMostTheLimit) {
    std::string text;
    while (text.size() < 64 * 1024) {
        text += "\n<34>Mar  3 01:02:03 h sshd[1]: Accepted password for root from 10.0.0.66\r\0"s;
    }
    for (const Format format : {Format::kBsd, Format::kIetf}) {
        for (const std::size_t limit : {kLeastMaxMessageBytes, kDefaultMaxMessageBytes, kMostMaxMessageBytes}) {
            SCOPED_TRACE(std::to_string(limit) + (format == Format::kBsd ? ", BSD" : ", IETF"));
            const std::string out = WireText(format, WithText(text), limit);
            EXPECT_LE(out.size(), limit);
            EXPECT_GE(out.size(), limit - 3);
            for (const char c : out) {
                ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << static_cast<int>(c);
            }
        }
    }
}

// The text fills the message up to `room` bytes short of the limit, then
// `tail`, then more: what follows the filler in the message.
struct CutCase {
    const char* name;
    std::size_t room;
    std::string_view tail;
    std::string_view bsd, ietf;
};

const CutCase kCutCases[] = {
    {"a 2-byte character one byte short", 1, "é", "", ""},
    {"a 2-byte character that fits", 2, "é", "é", "é"},
    {"a 2-byte character and one more byte", 3, "é", "éz", "éz"},
    {"a 3-byte character two bytes short", 2, "€", "", ""},
    {"a 3-byte character that fits", 3, "€", "€", "€"},
    {"a 4-byte character three bytes short", 3, "😀", "", ""},
    {"a 4-byte character that fits", 4, "😀", "😀", "😀"},
    {"an escape one byte short", 3, "\n", "", ""},
    {"an escape that fits", 5, "\n", "#012z", "#012z"},
    {"an invalid byte", 1, "\xff", "\xff", ""},
    {"an invalid byte with room for its replacement", 3, "\xff", "\xffzz", "\xEF\xBF\xBD"},
};

TEST(WireText, ATextTooLongIsCutOnACharactersBoundary) {
    const std::size_t limit = kDefaultMaxMessageBytes;
    for (const Format format : {Format::kBsd, Format::kIetf}) {
        const std::size_t header = WireText(format, WithText(""), limit).size() + (format == Format::kIetf ? 1 : 0);
        for (const CutCase& c : kCutCases) {
            SCOPED_TRACE(std::string(c.name) + (format == Format::kBsd ? ", BSD" : ", IETF"));
            const std::string filler(limit - header - c.room, 'a');
            const std::string out =
                WireText(format, WithText(filler + std::string(c.tail) + std::string(100, 'z')), limit);
            ASSERT_LE(out.size(), limit);
            ASSERT_GE(out.size(), header + filler.size());
            EXPECT_EQ(out.substr(header + filler.size()), format == Format::kBsd ? c.bsd : c.ietf);
        }
    }
}

TEST(WireText, ATextThatFitsIsTheSendersOwnForm) {
    const Message m = WithText("disk full, Grüße");
    for (const Format format : {Format::kBsd, Format::kIetf}) {
        EXPECT_EQ(WireText(format, m, kDefaultMaxMessageBytes), yelt::sender::FormatMessage(format, m));
    }
}

// A BSD stamp has no zone: a receiver takes it for its own, this machine's.
// A time read with an offset of its own is written in this machine's zone;
// the IETF form keeps the offset.
TEST(WireText, AnOffsetOfItsOwnIsWrittenInThisMachinesZoneInTheBsdForm) {
    struct Case {
        const char* zone;
        std::string_view record;
        const char* bsd;
        const char* ietf;
    };
    constexpr Case kCases[] = {
        {"UTC0", "<13>1 2026-12-02T09:05:07+05:30 h app - - - x", "<13>Dec  2 03:35:07 local app: x",
         "<13>1 2026-12-02T09:05:07.000000+05:30 local app - - - x"},
        {"XST-02:30", "<13>1 2026-12-02T09:05:07+05:30 h app - - - x", "<13>Dec  2 06:05:07 local app: x",
         "<13>1 2026-12-02T09:05:07.000000+05:30 local app - - - x"},
        {"YST+05", "<13>1 2026-12-02T02:05:07-03:00 h app - - - x", "<13>Dec  2 00:05:07 local app: x",
         "<13>1 2026-12-02T02:05:07.000000-03:00 local app - - - x"},
        {"UTC0", "<13>1 2026-12-31T23:30:00-01:00 h app - - - x", "<13>Jan  1 00:30:00 local app: x",
         "<13>1 2026-12-31T23:30:00.000000-01:00 local app - - - x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::string(c.record));
        const ZoneFor zone(c.zone);
        const Message m = ParseRecord(c.record, kReceived, "local");
        EXPECT_EQ(WireText(Format::kBsd, m, kDefaultMaxMessageBytes), c.bsd);
        EXPECT_EQ(WireText(Format::kIetf, m, kDefaultMaxMessageBytes), c.ietf);
    }
}

}  // namespace
}  // namespace orvanel::client
