#include "wire_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Many bytes a step: this runs over the whole text of every record sent.
bool NeedsWriting(std::string_view text, bool utf8Only) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = kOnes * 0x80;
    const std::uint64_t highMask = utf8Only ? kHigh : 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixty-four bytes a step where the instructions are there (every x86-64).
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    const __m128i del = _mm_set1_epi8(0x7f);
    const __m128i high = _mm_set1_epi8(utf8Only ? static_cast<char>(0x80) : 0);
    auto flagged = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v);  // v <= 0x1f
        return _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, del)), _mm_and_si128(v, high));
    };
    for (; i + 64 <= text.size(); i += 64) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(flagged(i), flagged(i + 16)), _mm_or_si128(flagged(i + 32), flagged(i + 48)));
        if (_mm_movemask_epi8(any) != 0) {
            return true;
        }
    }
#endif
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
