// Whole files as the tests write and read them: their setup and what they
// look at afterwards, never the code under test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::test {

// The whole content; throws when the file cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// The whole content, or nothing when the file cannot be read (it is missing,
// or went while it was read).
std::optional<std::string> TryReadFile(const std::filesystem::path& path);
// The last `bytes` of what a program wrote to the file, for the message of a
// test that failed because of it (its directory goes with the test).
std::string TailOf(const std::filesystem::path& path, size_t bytes = 2048);

// Replaces the content and leaves the file with `mode`, whatever the umask;
// missing directories above it are made. Throws when it cannot be written.
void WriteFile(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// Something is at the path, a dangling symbolic link included.
bool Exists(const std::filesystem::path& path);

// The names in the directory, "." and ".." left out, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);

// The permission bits of what is at the path, following symbolic links;
// throws when there is nothing there.
mode_t ModeOf(const std::filesystem::path& path);

}  // namespace orvanel::test
