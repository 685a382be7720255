// `webapi-server --set-password`: the login password read from standard
// input, its hash stored for the server that runs and for every later start.
#pragma once

#include <string>

namespace orvanel::host {

// Reads one line from standard input (on a terminal: prompted on standard
// error, twice, without echo), checks it as a --password-file's first line is
// checked, and replaces the stored hash under the package root. A running
// server takes it at its next login; sessions already signed in stay until
// their end. Throws std::runtime_error with a message that never holds the
// password.
void SetPasswordFromInput(const std::string& packageRoot);

}  // namespace orvanel::host
