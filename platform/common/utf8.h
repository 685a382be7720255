// UTF-8 as RFC 3629 defines it, for text that must reach a receiver that
// decodes it: overlong forms, surrogates and code points past U+10FFFF are
// no characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace yelt::common {

// The length of the valid UTF-8 sequence that starts at text[i], 0 when none
// starts there (an overlong form, a surrogate, past U+10FFFF, a sequence cut
// by the end of the text, a continuation byte).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace yelt::common
