// Strict UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing past U+10FFFF.
#include <cstdint>

#include "core/raise_error.h"

namespace yelt::core {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid sequence at `text`, or 0. The second byte's range
// is what excludes overlong forms, surrogates and code points past U+10FFFF.
int SequenceLength(const unsigned char* text) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        return 1;
    }
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    int length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high) {
        return 0;
    }
    // A NUL ends the text, and it is no continuation byte, so a truncated
    // sequence stops here without reading past the end.
    for (int i = 2; i < length; ++i) {
        if (!IsContinuation(text[i])) {
            return 0;
        }
    }
    return length;
}

}  // namespace

int UnicodeIsUTF8(const char* text) {
    if (text == nullptr) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return 0;
    }
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0) {
        const int length = SequenceLength(at);
        if (length == 0) {
            YELT_CORE_RAISE(YLIBC_ERR_FORMAT);
            return 0;
        }
        at += length;
    }
    return 1;
}

}  // namespace yelt::core
