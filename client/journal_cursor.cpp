/*
 * Splits a journal cursor into its fields and turns two such sets into a sentence about the gap
 * between them. ReadCursorFields skips what it does not know and leaves unreadable numbers unset,
 * so MissingEntries tests each value before it uses it and falls back from numbers to times to
 * "unknown".
 */
#include "journal_cursor.h"

#include <charconv>
#include <chrono>

#include "counters.h"

namespace orvanel::client {
namespace {

// The whole text must be a hex number: "1f" gives 31, while "1fz", an empty text or a value beyond
// 64 bits gives nothing.
std::optional<std::uint64_t> Hex(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || read.ec != std::errc() || read.ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::string TimeText(std::uint64_t micros) {
    return UtcText(std::chrono::system_clock::time_point(std::chrono::microseconds(micros)));
}

}  // namespace

CursorFields ReadCursorFields(std::string_view cursor) {
    CursorFields fields;
    while (!cursor.empty()) {
        const std::size_t end = std::min(cursor.find(';'), cursor.size());
        const std::string_view item = cursor.substr(0, end);
        // After the last item there is no ';' to skip, and the minimum keeps the cut within the
        // view.
        cursor.remove_prefix(std::min(end + 1, cursor.size()));
        if (item.size() < 2 || item[1] != '=') {
            continue;
        }
        const std::string_view value = item.substr(2);
        switch (item[0]) {
        case 's':
            fields.seqnumId = std::string(value);
            break;
        case 'i':
            fields.seqnum = Hex(value);
            break;
        case 't':
            fields.realtimeMicros = Hex(value);
            break;
        default:
            break;
        }
    }
    return fields;
}

std::string MissingEntries(const CursorFields& lost, const CursorFields& oldest) {
    if (!lost.seqnumId.empty() && lost.seqnumId == oldest.seqnumId && lost.seqnum && oldest.seqnum &&
        *oldest.seqnum > *lost.seqnum) {
        // Lost 10 and oldest 15 leave 11 to 14, so 15 - 10 - 1 = 4; the check above that the
        // oldest is greater keeps this from wrapping.
        const std::uint64_t between = *oldest.seqnum - *lost.seqnum - 1;
        return between == 0
                   ? "no entry is missing"
                   : "up to " + std::to_string(between) + (between == 1 ? " entry is" : " entries are") + " missing";
    }
    if (lost.realtimeMicros && oldest.realtimeMicros && *oldest.realtimeMicros > *lost.realtimeMicros) {
        return "entries written from " + TimeText(*lost.realtimeMicros) + " to " + TimeText(*oldest.realtimeMicros) +
               " may be missing, how many is unknown";
    }
    return "how many entries are missing is unknown, and entries already forwarded may be forwarded again";
}

}  // namespace orvanel::client
