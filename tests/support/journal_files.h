// Journal files for the tests, made by the real systemd-journal-remote from
// the journal's export format, as a reader of the journal meets them.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvanel::test {

// The fields of one entry, in order: NAME and value (any bytes).
using JournalFields = std::vector<std::pair<std::string, std::string>>;

// The boot that entries belong to unless they name their own _BOOT_ID.
inline constexpr const char* kTestBootId = "0123456789abcdef0123456789abcdef";

// Appends the entries to the journal file (made when missing; its name must
// end in ".journal") with /lib/systemd/systemd-journal-remote. An entry
// without __REALTIME_TIMESTAMP, __MONOTONIC_TIMESTAMP or _BOOT_ID gets the
// present time, a later monotonic time than any before and kTestBootId. A
// value that is not one line of text is written in the binary form. Throws
// when the program fails.
void AppendJournalEntries(const std::filesystem::path& file, const std::vector<JournalFields>& entries);

// This machine's boot id as the journal writes it (32 hex digits).
std::string ThisBootId();

}  // namespace orvanel::test
