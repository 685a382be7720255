#include <cstring>

#include "core/raise_error.h"

namespace yelt::core {
namespace {

// The C locale's white space, whatever locale the process runs in.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

int StrTrimSpace(const char* text, char* out) {
    if (text == nullptr || out == nullptr) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char* begin = text;
    while (*begin != '\0' && IsSpace(*begin)) {
        ++begin;
    }
    const char* end = begin + std::strlen(begin);
    while (end > begin && IsSpace(end[-1])) {
        --end;
    }
    const auto length = static_cast<std::size_t>(end - begin);
    // memmove: `out` may be `text` itself.
    std::memmove(out, begin, length);
    out[length] = '\0';
    return 0;
}

}  // namespace yelt::core
