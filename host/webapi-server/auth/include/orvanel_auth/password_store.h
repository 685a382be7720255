// The web API server's password: kept only as a salted, slow hash in one
// file of the package's configuration, never as its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::host {

// PBKDF2 with HMAC-SHA-256; a guess costs this many rounds of the hash.
inline constexpr int kPasswordIterations = 600000;

// service/conf/webapi.password under the package root.
std::string PasswordFilePath(const std::string& packageRoot);

// The stored form of a password, one line without its end:
// "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt (16 random bytes) and hash
// (32 bytes) in base64. The iterations are kept in the line so that a later
// raise still verifies the hashes stored before it. Iterations from 1 to
// 10 000 000 (others throw std::invalid_argument; a stored line outside them
// matches nothing, so that a damaged file cannot hold a login for minutes).
std::string HashPassword(std::string_view password, int iterations = kPasswordIterations);

// Whether the password matches the stored form. Compares in constant time;
// a stored form that does not parse matches nothing.
bool VerifyPassword(std::string_view stored, std::string_view password);

// A new random password for a first start: 20 letters and digits from the
// system's random source.
std::string RandomPassword();

// Reads the stored form (the file holds the line and one line end); nullopt
// when the file is absent. Throws
// std::runtime_error when it exists but cannot be read or does not parse.
std::optional<std::string> LoadPasswordHash(const std::string& path);

// Replaces the file atomically with the stored form, mode 0600. Throws
// std::runtime_error with the reason when it cannot.
void SavePasswordHash(const std::string& path, const std::string& stored);

// A password that is set must have at least this many characters; the one
// made on a first start has 20.
inline constexpr std::size_t kMinPasswordCharacters = 12;

// The password text of a --password-file: its first line, without the line
// end (LF or CR LF); a file that is empty, whose first line is empty or has
// fewer than kMinPasswordCharacters characters, that is larger than 4 KiB,
// holds a NUL or is not a regular file (a pipe, a directory) is refused
// (std::runtime_error, naming the path, never the text).
std::string ReadPasswordFile(const std::string& path);

// The same checks on text read from elsewhere (standard input): `source`
// names where it came from in the messages ("standard input"), `named` the
// password in the one for a short one.
std::string PasswordFromText(std::string_view text, const std::string& source, const std::string& named);

}  // namespace orvanel::host
