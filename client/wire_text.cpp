#include "wire_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/utf8.h"

namespace orvanel::client {
namespace {

using yelt::sender::Format;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The text as it is written, unit by unit (an escape, a character, a
// replaced byte), for as long as the units fit in `budget` bytes.
std::string WrittenText(std::string_view text, std::size_t budget, bool utf8Only) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(std::min(text.size(), budget));
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escape[4];
        std::string_view unit;
        std::size_t taken = 1;
        if (IsControl(c)) {
            escape[0] = '#';
            escape[1] = static_cast<char>('0' + (c >> 6));
            escape[2] = static_cast<char>('0' + ((c >> 3) & 7));
            escape[3] = static_cast<char>('0' + (c & 7));
            unit = std::string_view(escape, sizeof escape);
        } else if (const std::size_t n = yelt::common::Utf8SequenceLength(text, i); n > 0) {
            unit = text.substr(i, n);
            taken = n;
        } else {
            unit = utf8Only ? kReplacement : text.substr(i, 1);
        }
        if (unit.size() > budget - out.size()) {
            break;
        }
        out += unit;
        i += taken;
    }
    return out;
}

// Eight bytes a step: this runs over the whole text of every record sent.
bool NeedsWriting(std::string_view text, bool utf8Only) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = kOnes * 0x80;
    const std::uint64_t highMask = utf8Only ? kHigh : 0;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        // Nonzero exactly when some byte is below 0x20, is DEL, or (for
        // UTF-8 only) has its high bit set.
        const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHigh;
        const std::uint64_t del = word ^ (kOnes * 0x7f);
        if ((below | ((del - kOnes) & ~del & kHigh) | (word & highMask)) != 0) {
            return true;
        }
    }
    return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), [utf8Only](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return IsControl(c) || (utf8Only && c >= 0x80);
    });
}

}  // namespace

std::string WireText(Format format, yelt::sender::Message message, std::size_t maxBytes) {
    const bool ietf = format == Format::kIetf;
    // A BSD stamp carries no offset: a receiver reads it in its own zone, as
    // this machine's time, so it is written as this machine's wall clock.
    if (!ietf) {
        message.utcOffset.reset();
    }
    // The text as read, kept when it is rewritten, for a cut that must not
    // fall inside an escape.
    std::string read;
    const bool rewritten = NeedsWriting(message.text, ietf);
    if (rewritten) {
        read = std::move(message.text);
        message.text = WrittenText(read, SIZE_MAX, ietf);
    }
    std::string out = yelt::sender::FormatMessage(format, message);
    if (out.size() <= maxBytes) {
        return out;
    }
    // The header does not depend on the text; the IETF form puts a space
    // before a text that is not empty.
    if (!rewritten) {
        read = std::move(message.text);
    }
    message.text.clear();
    const std::size_t header = yelt::sender::FormatMessage(format, message).size() + (ietf ? 1 : 0);
    const std::size_t budget = maxBytes > header ? maxBytes - header : 0;
    message.text = WrittenText(read, budget, ietf);
    return yelt::sender::FormatMessage(format, message);
}

}  // namespace orvanel::client
