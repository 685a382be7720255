// BSD and IETF message forms. The time is written in the message's own zone
// offset (or the local one), so that a given Message formats the same bytes
// on every machine that is told the offset.
#include <time.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/utf8.h"
#include "sender/syslog_sender.h"

namespace yelt::sender {
namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr size_t kMaxHost = 255;
constexpr size_t kMaxAppName = 48;
constexpr size_t kMaxProcId = 128;
constexpr size_t kMaxMsgId = 32;
constexpr size_t kMaxBsdTag = 32;

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A header field as printable US-ASCII of at most `max` bytes; '-' when empty
// (the nil value). Other bytes become '_', so that a field never splits or
// vanishes.
void AppendHeaderField(std::string& out, std::string_view value, size_t max, bool bsdTag = false) {
    const std::string_view kept = value.substr(0, max);
    if (kept.empty()) {
        out += '-';
        return;
    }
    const size_t start = out.size();
    out += kept;
    for (size_t i = start; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        bool printable = c >= 33 && c <= 126;
        // In the BSD form ':' and '[' end the tag.
        if (bsdTag && (c == ':' || c == '[' || c == ']'))
            printable = false;
        if (!printable)
            out[i] = '_';
    }
}

std::string HeaderField(std::string_view value, size_t max, bool bsdTag = false) {
    std::string out;
    AppendHeaderField(out, value, max, bsdTag);
    return out;
}

// The text as valid UTF-8: each byte that starts no valid sequence becomes
// U+FFFD, so that a receiver that decodes the message never fails on it.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = yelt::common::Utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

struct LocalTime {
    struct tm tm {};
    long micros = 0;
    long offsetMinutes = 0;
};

// The TZ in force, kept by value; one too long to keep is never Known, so
// that nothing is taken for it from before.
struct ZoneName {
    bool set = false;
    bool known = true;
    char text[64] = {};

    static ZoneName Current() {
        ZoneName z;
        if (const char* tz = getenv("TZ")) {
            z.set = true;
            const size_t n = strlen(tz);
            z.known = n < sizeof z.text;
            if (z.known)
                memcpy(z.text, tz, n);
        }
        return z;
    }
    bool Known() const { return known; }
    bool operator==(const ZoneName& o) const { return set == o.set && known == o.known && strcmp(text, o.text) == 0; }
};

LocalTime Split(const Message& message) {
    auto sinceEpoch = message.time.time_since_epoch();
    auto wholeSeconds = floor<seconds>(sinceEpoch);
    LocalTime out;
    out.micros = static_cast<long>(duration_cast<microseconds>(sinceEpoch - wholeSeconds).count());
    time_t t = static_cast<time_t>(wholeSeconds.count());
    if (message.utcOffset) {
        out.offsetMinutes = static_cast<long>(message.utcOffset->count());
        time_t shifted = t + out.offsetMinutes * 60;
        gmtime_r(&shifted, &out.tm);
    } else {
        // localtime reads the zone again on every call; a run of messages
        // of one second in one zone (TZ), as a queue sends them, needs it
        // once. Nothing here needs destroying: the library may be unloaded
        // before the threads that used it end.
        struct Converted {
            time_t t = 0;
            bool valid = false;
            ZoneName zone;
            struct tm tm {};
        };
        thread_local Converted last;
        const ZoneName zone = ZoneName::Current();
        if (!last.valid || last.t != t || !zone.Known() || !(zone == last.zone)) {
            localtime_r(&t, &last.tm);
            last.t = t;
            last.valid = true;
            last.zone = zone;
        }
        out.tm = last.tm;
        out.offsetMinutes = out.tm.tm_gmtoff / 60;
    }
    return out;
}

void AppendPri(std::string& out, const Message& message) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, message.facility * 8 + message.severity).ptr;
    out += '<';
    out.append(digits, end);
    out += '>';
}

std::string Pri(const Message& message) {
    std::string out;
    AppendPri(out, message);
    return out;
}

// Two digits, or a space and one digit when `pad` is ' '.
void AppendTwoDigits(std::string& out, int v, char pad) {
    out += v < 10 ? pad : static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

std::string FormatBsd(const Message& message) {
    LocalTime lt = Split(message);
    std::string out;
    out.reserve(64 + message.host.size() + message.appName.size() + message.procId.size() + message.text.size());
    AppendPri(out, message);
    out += kMonths.at(lt.tm.tm_mon);
    out += ' ';
    AppendTwoDigits(out, lt.tm.tm_mday, ' ');
    out += ' ';
    AppendTwoDigits(out, lt.tm.tm_hour, '0');
    out += ':';
    AppendTwoDigits(out, lt.tm.tm_min, '0');
    out += ':';
    AppendTwoDigits(out, lt.tm.tm_sec, '0');
    out += ' ';
    AppendHeaderField(out, message.host, kMaxHost);
    out += ' ';
    AppendHeaderField(out, message.appName, kMaxBsdTag, true);
    if (!message.procId.empty()) {
        out += '[';
        AppendHeaderField(out, message.procId, kMaxProcId, true);
        out += ']';
    }
    out += ": ";
    out += message.text;
    return out;
}

std::string FormatIetf(const Message& message) {
    LocalTime lt = Split(message);
    long offset = lt.offsetMinutes;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld", lt.tm.tm_year + 1900,
                  lt.tm.tm_mon + 1, lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec, lt.micros, sign,
                  offset / 60, offset % 60);
    // No structured data; no BOM before the text (rsyslog, like other
    // receivers, would keep its three bytes in the message it shows).
    std::string out = Pri(message) + "1 " + stamp + " " + HeaderField(message.host, kMaxHost) + " " +
                      HeaderField(message.appName, kMaxAppName) + " " + HeaderField(message.procId, kMaxProcId) + " " +
                      HeaderField(message.msgId, kMaxMsgId) + " -";
    if (!message.text.empty())
        out += " " + ValidUtf8(message.text);
    return out;
}

}  // namespace

std::string FormatMessage(Format format, const Message& message) {
    return format == Format::kIetf ? FormatIetf(message) : FormatBsd(message);
}

std::string FrameOctetCounted(std::string_view message) {
    std::string out = std::to_string(message.size());
    out += ' ';
    out.append(message);
    return out;
}

}  // namespace yelt::sender
