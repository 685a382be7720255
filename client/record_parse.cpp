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
std::optional<int> Digits(std::string_view s, size_t pos, size_t n) {
    if (pos + n > s.size()) {
        return std::nullopt;
    }
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!IsDigit(s[pos + i])) {
            return std::nullopt;
        }
        v = v * 10 + (s[pos + i] - '0');
    }
    return v;
}

// "<PRI>" with PRI 0..191, no leading zeros but for "<0>"; the bytes it took.
std::optional<size_t> ReadPri(std::string_view s, int* pri) {
    if (s.empty() || s[0] != '<') {
        return std::nullopt;
    }
    size_t i = 1;
    int v = 0;
    while (i < s.size() && i <= 4 && IsDigit(s[i])) {
        v = v * 10 + (s[i] - '0');
        ++i;
    }
    const size_t digits = i - 1;
    if (digits == 0 || digits > 3 || i >= s.size() || s[i] != '>') {
        return std::nullopt;
    }
    if (digits > 1 && s[1] == '0') {
        return std::nullopt;
    }
    if (v > 191) {
        return std::nullopt;
    }
    *pri = v;
    return i + 1;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

int MonthIndex(std::string_view m) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (m == kMonths[i]) {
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
std::optional<Clock::time_point> ReadBsdTime(std::string_view s, size_t* used) {
    if (s.size() < 15) {
        return std::nullopt;
    }
    const int month = MonthIndex(s.substr(0, 3));
    if (month < 0 || s[3] != ' ') {
        return std::nullopt;
    }
    size_t p = 4;
    int day = 0;
    if (s[p] == ' ' && IsDigit(s[p + 1])) {
        day = s[p + 1] - '0';
        p += 2;
    } else if (IsDigit(s[p]) && IsDigit(s[p + 1])) {
        day = (s[p] - '0') * 10 + (s[p + 1] - '0');
        p += 2;
    } else if (IsDigit(s[p]) && s[p + 1] == ' ') {
        day = s[p] - '0';
        p += 1;
    } else {
        return std::nullopt;
    }
    if (p >= s.size() || s[p] != ' ') {
        return std::nullopt;
    }
    ++p;
    auto h = Digits(s, p, 2);
    auto mi = Digits(s, p + 3, 2);
    auto sec = Digits(s, p + 6, 2);
    if (!h || !mi || !sec || s[p + 2] != ':' || s[p + 5] != ':') {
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
std::optional<Clock::time_point> ReadIetfTime(std::string_view s, std::optional<std::chrono::minutes>* offset) {
    auto y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
    auto h = Digits(s, 11, 2), mi = Digits(s, 14, 2), sec = Digits(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !sec) {
        return std::nullopt;
    }
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > DaysInMonth(*y, *mo) || *h > 23 || *mi > 59 || *sec > 60) {
        return std::nullopt;
    }
    size_t p = 19;
    long micros = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        int n = 0;
        while (p < s.size() && IsDigit(s[p])) {
            if (n < 6) {
                micros = micros * 10 + (s[p] - '0');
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
    if (p >= s.size()) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    if (s[p] == 'Z') {
        ++p;
    } else if (s[p] == '+' || s[p] == '-') {
        auto oh = Digits(s, p + 1, 2), om = Digits(s, p + 4, 2);
        if (!oh || !om || s[p + 3] != ':' || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        offsetMinutes = (*oh * 60 + *om) * (s[p] == '-' ? -1 : 1);
        p += 6;
    } else {
        return std::nullopt;
    }
    if (p != s.size()) {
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
bool NextField(std::string_view s, size_t* pos, std::string_view* field) {
    const size_t sp = s.find(' ', *pos);
    if (sp == std::string_view::npos || sp == *pos) {
        return false;
    }
    *field = s.substr(*pos, sp - *pos);
    *pos = sp + 1;
    return true;
}

std::string NilOr(std::string_view field) { return field == "-" ? std::string() : std::string(field); }

// Structured data: "-" or one or more "[...]" elements, whose quoted values
// may hold "\]" and "\"". The bytes it took, or nullopt.
std::optional<size_t> StructuredDataLength(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    if (s[0] == '-') {
        return 1;
    }
    size_t p = 0;
    while (p < s.size() && s[p] == '[') {
        bool quoted = false;
        ++p;
        for (;; ++p) {
            if (p >= s.size()) {
                return std::nullopt;
            }
            const char c = s[p];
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

bool ParseIetf(std::string_view s, Message* m) {
    // s starts after "<PRI>1 ".
    size_t p = 0;
    std::string_view ts, host, app, procId, msgId;
    if (!NextField(s, &p, &ts) || !NextField(s, &p, &host) || !NextField(s, &p, &app) || !NextField(s, &p, &procId) ||
        !NextField(s, &p, &msgId)) {
        return false;
    }
    auto sd = StructuredDataLength(s.substr(p));
    if (!sd) {
        return false;
    }
    std::string_view rest = s.substr(p + *sd);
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
        m->time = *t;
        m->utcOffset = offset;
    }
    // The HOST field is read past, not taken: the host is this machine's
    // (m->host), which a local program does not choose.
    m->appName = NilOr(app);
    m->procId = NilOr(procId);
    m->msgId = NilOr(msgId);
    // Structured data is not forwarded: the sender's messages carry none
    // (logger adds its timeQuality element to every record).
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (rest.substr(0, kBom.size()) == kBom) {
        rest.remove_prefix(kBom.size());
    }
    m->text = std::string(rest);
    return true;
}

bool TagChar(char c) {
    return static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127 && c != ':' && c != '[' &&
           c != ']';
}

// "TAG: ", "TAG[PID]: " or "TAG:" at the end; fills tag and pid and gives the
// length taken.
std::optional<size_t> ReadTag(std::string_view s, std::string_view* tag, std::string_view* pid) {
    size_t p = 0;
    while (p < s.size() && TagChar(s[p])) {
        ++p;
    }
    if (p == 0 || p >= s.size()) {
        return std::nullopt;
    }
    *tag = s.substr(0, p);
    *pid = {};
    if (s[p] == '[') {
        const size_t close = s.find(']', p);
        if (close == std::string_view::npos || close == p + 1) {
            return std::nullopt;
        }
        *pid = s.substr(p + 1, close - p - 1);
        for (char c : *pid) {
            if (!TagChar(c)) {
                return std::nullopt;
            }
        }
        p = close + 1;
    }
    if (p >= s.size() || s[p] != ':') {
        return std::nullopt;
    }
    ++p;
    if (p < s.size() && s[p] == ' ') {
        ++p;
    }
    return p;
}

void ParseBsdBody(std::string_view s, Message* m) {
    std::string_view tag, pid;
    std::optional<size_t> n = ReadTag(s, &tag, &pid);
    // "HOST TAG: MSG", as `logger --rfc3164` writes it, naming this machine.
    // Another name there is no host (a local program does not speak for
    // another machine) but text: `logger -t "my app"` writes "my app: MSG".
    if (!n) {
        const size_t sp = s.find(' ');
        if (sp != std::string_view::npos && sp > 0 && s.substr(0, sp) == m->host) {
            s.remove_prefix(sp + 1);
            n = ReadTag(s, &tag, &pid);
        }
    }
    if (n) {
        m->appName = std::string(tag);
        m->procId = std::string(pid);
        m->text = std::string(s.substr(*n));
        return;
    }
    m->text = std::string(s);
}

}  // namespace

Message ParseRecord(std::string_view bytes, Clock::time_point received, const std::string& localHost) {
    // Senders end a record with a line feed or a NUL now and then; neither
    // belongs to the message.
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\0' || bytes.back() == '\r')) {
        bytes.remove_suffix(1);
    }
    Message m;
    m.time = received;
    m.host = localHost;
    int pri = 0;
    auto priLength = ReadPri(bytes, &pri);
    if (!priLength) {
        m.facility = kFacilityUser;
        m.severity = kSeverityNotice;
        m.text = std::string(bytes);
        return m;
    }
    // Only the kernel logs as kern, and not through this socket: a local
    // program that claims it is user, as rsyslog's local input has it.
    m.facility = pri / 8 == kFacilityKern ? kFacilityUser : pri / 8;
    m.severity = pri % 8;
    std::string_view rest = bytes.substr(*priLength);
    if (rest.size() >= 2 && rest[0] == '1' && rest[1] == ' ') {
        Message ietf = m;
        if (ParseIetf(rest.substr(2), &ietf)) {
            return ietf;
        }
    }
    size_t used = 0;
    if (auto t = ReadBsdTime(rest, &used)) {
        if (used == rest.size() || rest[used] == ' ') {
            m.time = *t;
            ParseBsdBody(rest.substr(used == rest.size() ? used : used + 1), &m);
            return m;
        }
    }
    m.text = std::string(rest);
    return m;
}

}  // namespace orvanel::client
