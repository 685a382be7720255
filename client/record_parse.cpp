#include "record_parse.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace orvanel::client {
namespace {

using yelt::sender::Message;
using Clock = std::chrono::system_clock;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads n digits at s[pos]; nullopt when any is not a digit.
std::optional<int> Digits(std::string_view text, size_t pos, size_t n) {
    if (pos + n > text.size()) {
        return std::nullopt;
    }
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!IsDigit(text[pos + i])) {
            return std::nullopt;
        }
        v = v * 10 + (text[pos + i] - '0');
    }
    return v;
}

// "<PRI>" with PRI 0..191, no leading zeros but for "<0>"; the bytes it took.
std::optional<size_t> ReadPri(std::string_view text, int* pri) {
    if (text.empty() || text[0] != '<') {
        return std::nullopt;
    }
    size_t i = 1;
    int v = 0;
    while (i < text.size() && i <= 4 && IsDigit(text[i])) {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    const size_t digits = i - 1;
    if (digits == 0 || digits > 3 || i >= text.size() || text[i] != '>') {
        return std::nullopt;
    }
    if (digits > 1 && text[1] == '0') {
        return std::nullopt;
    }
    if (v > 191) {
        return std::nullopt;
    }
    *pri = v;
    return i + 1;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, unsigned month, unsigned d) {
    y -= month <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(y) ? 29 : kDays[month - 1];
}

int MonthIndex(std::string_view month) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (month == kMonths[i]) {
            return i;
        }
    }
    return -1;
}

// The seconds of a BSD stamp, in the local zone, in the year that puts it
// nearest before the present; -1 when mktime cannot place it.
std::time_t PlaceBsdStamp(std::time_t now, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    localtime_r(&now, &local);
    // mktime moves a day the month does not have (Feb 30) into the next
    // month: such a stamp is no time. A leap second (:60) is placed as the
    // second after :59, which may be the next day's first.
    auto place = [&](int year) {
        std::tm t{};
        t.tm_year = year;
        t.tm_mon = month;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = std::min(second, 59);
        t.tm_isdst = -1;
        const std::time_t when = mktime(&t);
        if (when == static_cast<std::time_t>(-1) || t.tm_mon != month || t.tm_mday != day) {
            return static_cast<std::time_t>(-1);
        }
        return when + (second > 59 ? 1 : 0);
    };
    std::time_t when = place(local.tm_year);
    // A record stamped more than a day ahead is from the end of last year,
    // and so is a Feb 29 that this year does not have.
    if (when == static_cast<std::time_t>(-1) || when > now + 86400) {
        when = place(local.tm_year - 1);
    }
    return when;
}

// Records come in bursts that share their stamp, and localtime and mktime
// (each reading the zone again) cost more than the rest of a parse: the
// last stamp placed is kept for as long as the present second and the zone
// (TZ) last.
std::time_t BsdSeconds(int month, int day, int hour, int minute, int second) {
    struct Placed {
        std::time_t now = -1;
        int key = -1;
        std::optional<std::string> zone;
        std::time_t when = -1;
    };
    thread_local Placed last;
    const std::time_t now = std::time(nullptr);
    const int key = (((month * 32 + day) * 24 + hour) * 60 + minute) * 61 + second;
    const char* zone = std::getenv("TZ");
    const bool sameZone = zone ? last.zone && *last.zone == zone : !last.zone;
    if (now != last.now || key != last.key || !sameZone) {
        last.now = now;
        last.key = key;
        last.zone = zone ? std::optional<std::string>(zone) : std::nullopt;
        last.when = PlaceBsdStamp(now, month, day, hour, minute, second);
    }
    return last.when;
}

// "Mmm dd hh:mm:ss" (the day space-padded or not) in the local zone, of the
// year that puts it nearest before the present: RFC 3164 has no year.
std::optional<Clock::time_point> ReadBsdTime(std::string_view text, size_t* used) {
    if (text.size() < 15) {
        return std::nullopt;
    }
    const int month = MonthIndex(text.substr(0, 3));
    if (month < 0 || text[3] != ' ') {
        return std::nullopt;
    }
    size_t p = 4;
    int day = 0;
    if (text[p] == ' ' && IsDigit(text[p + 1])) {
        day = text[p + 1] - '0';
        p += 2;
    } else if (IsDigit(text[p]) && IsDigit(text[p + 1])) {
        day = (text[p] - '0') * 10 + (text[p + 1] - '0');
        p += 2;
    } else if (IsDigit(text[p]) && text[p + 1] == ' ') {
        day = text[p] - '0';
        p += 1;
    } else {
        return std::nullopt;
    }
    if (p >= text.size() || text[p] != ' ') {
        return std::nullopt;
    }
    ++p;
    auto h = Digits(text, p, 2);
    auto mi = Digits(text, p + 3, 2);
    auto sec = Digits(text, p + 6, 2);
    if (!h || !mi || !sec || text[p + 2] != ':' || text[p + 5] != ':') {
        return std::nullopt;
    }
    if (day < 1 || day > 31 || *h > 23 || *mi > 59 || *sec > 60) {
        return std::nullopt;
    }
    *used = p + 8;

    const std::time_t when = BsdSeconds(month, day, *h, *mi, *sec);
    if (when == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return Clock::from_time_t(when);
}

constexpr long long kClockSecondsMax =
    std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 86400;
constexpr long long kClockSecondsMin =
    std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count() + 86400;

// RFC 3339 as RFC 5424 restricts it: YYYY-MM-DDThh:mm:ss[.f{1,6}](Z|+hh:mm|-hh:mm).
std::optional<Clock::time_point> ReadIetfTime(std::string_view text, std::optional<std::chrono::minutes>* offset) {
    auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
    auto h = Digits(text, 11, 2), mi = Digits(text, 14, 2), sec = Digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !sec) {
        return std::nullopt;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > DaysInMonth(*y, *mo) || *h > 23 || *mi > 59 || *sec > 60) {
        return std::nullopt;
    }
    size_t p = 19;
    long micros = 0;
    if (p < text.size() && text[p] == '.') {
        ++p;
        int n = 0;
        while (p < text.size() && IsDigit(text[p])) {
            if (n < 6) {
                micros = micros * 10 + (text[p] - '0');
            }
            ++n;
            ++p;
        }
        if (n == 0 || n > 6) {
            return std::nullopt;
        }
        for (; n < 6; ++n) {
            micros *= 10;
        }
    }
    if (p >= text.size()) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    if (text[p] == 'Z') {
        ++p;
    } else if (text[p] == '+' || text[p] == '-') {
        auto oh = Digits(text, p + 1, 2), om = Digits(text, p + 4, 2);
        if (!oh || !om || text[p + 3] != ':' || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        offsetMinutes = (*oh * 60 + *om) * (text[p] == '-' ? -1 : 1);
        p += 6;
    } else {
        return std::nullopt;
    }
    if (p != text.size()) {
        return std::nullopt;
    }
    const long days = DaysFromCivil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
    const long long secs = days * 86400LL + *h * 3600LL + *mi * 60LL + *sec - offsetMinutes * 60LL;
    // The clock counts nanoseconds in 64 bits, from 1678 to 2261, where RFC
    // 5424 allows the years 0000 to 9999: a time it cannot hold is no time.
    // A day's margin keeps the sender's shift into the stamp's own zone
    // within the clock too.
    if (secs < kClockSecondsMin || secs > kClockSecondsMax) {
        return std::nullopt;
    }
    *offset = std::chrono::minutes(offsetMinutes);
    return Clock::time_point(std::chrono::seconds(secs)) + std::chrono::microseconds(micros);
}

// The next field up to a space; false when there is no space after it.
bool NextField(std::string_view text, size_t* pos, std::string_view* field) {
    const size_t sp = text.find(' ', *pos);
    if (sp == std::string_view::npos || sp == *pos) {
        return false;
    }
    *field = text.substr(*pos, sp - *pos);
    *pos = sp + 1;
    return true;
}

std::string NilOr(std::string_view field) { return field == "-" ? std::string() : std::string(field); }

// Structured data: "-" or one or more "[...]" elements, whose quoted values
// may hold "\]" and "\"". The bytes it took, or nullopt.
std::optional<size_t> StructuredDataLength(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (text[0] == '-') {
        return 1;
    }
    size_t p = 0;
    while (p < text.size() && text[p] == '[') {
        bool quoted = false;
        ++p;
        for (;; ++p) {
            if (p >= text.size()) {
                return std::nullopt;
            }
            const char c = text[p];
            if (quoted && c == '\\') {
                ++p;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == ']') {
                ++p;
                break;
            }
        }
    }
    return p == 0 ? std::nullopt : std::optional<size_t>(p);
}

bool ParseIetf(std::string_view text, Message* message) {
    // s starts after "<PRI>1 ".
    size_t p = 0;
    std::string_view ts, host, app, procId, msgId;
    if (!NextField(text, &p, &ts) || !NextField(text, &p, &host) || !NextField(text, &p, &app) ||
        !NextField(text, &p, &procId) || !NextField(text, &p, &msgId)) {
        return false;
    }
    auto sd = StructuredDataLength(text.substr(p));
    if (!sd) {
        return false;
    }
    std::string_view rest = text.substr(p + *sd);
    if (!rest.empty()) {
        if (rest[0] != ' ') {
            return false;
        }
        rest.remove_prefix(1);
    }
    if (ts != "-") {
        std::optional<std::chrono::minutes> offset;
        auto t = ReadIetfTime(ts, &offset);
        if (!t) {
            return false;
        }
        message->time = *t;
        message->utcOffset = offset;
    }
    // The HOST field is read past, not taken: the host is this machine's
    // (m->host), which a local program does not choose.
    message->appName = NilOr(app);
    message->procId = NilOr(procId);
    message->msgId = NilOr(msgId);
    // Structured data is not forwarded: the sender's messages carry none
    // (logger adds its timeQuality element to every record).
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (rest.substr(0, kBom.size()) == kBom) {
        rest.remove_prefix(kBom.size());
    }
    message->text = std::string(rest);
    return true;
}

bool TagChar(char c) {
    return static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127 && c != ':' && c != '[' &&
           c != ']';
}

// "TAG: ", "TAG[PID]: " or "TAG:" at the end; fills tag and pid and gives the
// length taken.
std::optional<size_t> ReadTag(std::string_view text, std::string_view* tag, std::string_view* pid) {
    size_t p = 0;
    while (p < text.size() && TagChar(text[p])) {
        ++p;
    }
    if (p == 0 || p >= text.size()) {
        return std::nullopt;
    }
    *tag = text.substr(0, p);
    *pid = {};
    if (text[p] == '[') {
        const size_t close = text.find(']', p);
        if (close == std::string_view::npos || close == p + 1) {
            return std::nullopt;
        }
        *pid = text.substr(p + 1, close - p - 1);
        for (char c : *pid) {
            if (!TagChar(c)) {
                return std::nullopt;
            }
        }
        p = close + 1;
    }
    if (p >= text.size() || text[p] != ':') {
        return std::nullopt;
    }
    ++p;
    if (p < text.size() && text[p] == ' ') {
        ++p;
    }
    return p;
}

void ParseBsdBody(std::string_view text, Message* message) {
    std::string_view tag, pid;
    std::optional<size_t> n = ReadTag(text, &tag, &pid);
    // "HOST TAG: MSG", as `logger --rfc3164` writes it, naming this machine.
    // Another name there is no host (a local program does not speak for
    // another machine) but text: `logger -t "my app"` writes "my app: MSG".
    if (!n) {
        const size_t sp = text.find(' ');
        if (sp != std::string_view::npos && sp > 0 && text.substr(0, sp) == message->host) {
            text.remove_prefix(sp + 1);
            n = ReadTag(text, &tag, &pid);
        }
    }
    if (n) {
        message->appName = std::string(tag);
        message->procId = std::string(pid);
        message->text = std::string(text.substr(*n));
        return;
    }
    message->text = std::string(text);
}

}  // namespace

Message ParseRecord(std::string_view bytes, Clock::time_point received, const std::string& localHost) {
    // Senders end a record with a line feed or a NUL now and then; neither
    // belongs to the message.
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\0' || bytes.back() == '\r')) {
        bytes.remove_suffix(1);
    }
    Message message;
    message.time = received;
    message.host = localHost;
    int pri = 0;
    auto priLength = ReadPri(bytes, &pri);
    if (!priLength) {
        message.facility = kFacilityUser;
        message.severity = kSeverityNotice;
        message.text = std::string(bytes);
        return message;
    }
    // Only the kernel logs as kern, and not through this socket: a local
    // program that claims it is user, as rsyslog's local input has it.
    message.facility = pri / 8 == kFacilityKern ? kFacilityUser : pri / 8;
    message.severity = pri % 8;
    std::string_view rest = bytes.substr(*priLength);
    if (rest.size() >= 2 && rest[0] == '1' && rest[1] == ' ') {
        Message ietf = message;
        if (ParseIetf(rest.substr(2), &ietf)) {
            return ietf;
        }
    }
    size_t used = 0;
    if (auto t = ReadBsdTime(rest, &used)) {
        if (used == rest.size() || rest[used] == ' ') {
            message.time = *t;
            ParseBsdBody(rest.substr(used == rest.size() ? used : used + 1), &message);
            return message;
        }
    }
    message.text = std::string(rest);
    return message;
}

}  // namespace orvanel::client
