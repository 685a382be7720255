// The server's lines in the system log: one per request, and its own
// problems. Neither ever holds a password, a cookie or a token: the request
// line's path is logged without its query, and no header is.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvanel::host {

// Opens the connection to the system log once, for the whole process.
void OpenSystemLog(const char* ident);

// The socket whose presence means that the system log takes lines (the C
// library's own, /dev/log, unless told otherwise). While it is missing, no
// line is attempted; it is looked for again at most once a second.
void UseSystemLogSocket(const std::string& path);

// "access: METHOD PATH STATUS MS ms", at info level. Method and path must
// already be escaped (yelt::common::EscapeForLogAscii, so that a line is
// ASCII whatever a client sent); status 0 means that no answer was
// sent (the client went away first).
void LogAccess(std::string_view method, std::string_view path, unsigned status, std::chrono::microseconds took);

// A problem of the server's own, at warning level, escaped as above.
void LogServerProblem(std::string_view text);

}  // namespace orvanel::host
