// Outside text (a server name from a request, a path, a member name read from
// a file, a library's message) made fit for one line of a log.
#pragma once

#include <string>
#include <string_view>

namespace yelt::common {

// The text with every control byte (0x00 to 0x1f, and DEL) and the backslash
// written as \xHH, so that it can neither end the line nor pass an escape of
// its own off as ours; a NUL is kept visible rather than ending a C string.
// `alsoEscaped` names further characters that mean something in the
// surrounding line (a closing bracket around a label, say). Other bytes, UTF-8
// included, stay as they are.
std::string EscapeForLog(std::string_view text, std::string_view alsoEscaped = {});

// As EscapeForLog, and every byte from 0x80 up as \xHH too: for text that
// came as raw bytes from a client (a request line), whose reader must see each
// byte as it came rather than what a terminal makes of it.
std::string EscapeForLogAscii(std::string_view text);

}  // namespace yelt::common
