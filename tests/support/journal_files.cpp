/*
 * Turns lists of fields into the journal's export format and has systemd-journal-remote add them
 * to a journal file. The entries are gathered in one string, written to a temporary file beside
 * the journal and fed to a single run of the program.
 */
#include "support/journal_files.h"

#include <chrono>
#include <stdexcept>

#include "support/files.h"
#include "support/run_program.h"

namespace orvanel::test {
namespace {

constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";

bool Has(const JournalFields& fields, const std::string& name) {
    for (const auto& [field, value] : fields) {
        if (field == name) {
            return true;
        }
    }
    return false;
}

// A NUL byte also forces the binary form; an empty value counts as one line.
bool IsOneLine(const std::string& value) {
    for (char c : value) {
        if (c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

void AppendField(const std::string& name, const std::string& value, std::string* out) {
    if (IsOneLine(value)) {
        *out += name + "=" + value + "\n";
        return;
    }
    // NAME, a line feed, the length as 64 bits little-endian, the bytes.
    *out += name + "\n";
    // Lowest byte first: a length of 300 (0x12c) is written as 0x2c, 0x01 and six zero bytes.
    std::uint64_t length = value.size();
    for (int i = 0; i < 8; ++i) {
        *out += static_cast<char>(length & 0xff);
        length >>= 8;
    }
    *out += value + "\n";
}

std::uint64_t Micros(std::chrono::system_clock::time_point t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

}  // namespace

void AppendJournalEntries(const std::filesystem::path& file, const std::vector<JournalFields>& entries) {
    std::string exported;
    for (const JournalFields& entry : entries) {
        // Later than every entry before, in this process and the runs of
        // the program before it.
        static std::uint64_t last = 0;
        // Two entries in the same microsecond, or a clock set back, still get rising times: after
        // 1000 comes at least 1001. The static keeps this up across calls.
        const std::uint64_t now = std::max(Micros(std::chrono::system_clock::now()), last + 1);
        last = now;
        // Defaults are added only for names the entry lacks, so a test's own value is never
        // doubled.
        if (!Has(entry, "__REALTIME_TIMESTAMP")) {
            AppendField("__REALTIME_TIMESTAMP", std::to_string(now), &exported);
        }
        if (!Has(entry, "__MONOTONIC_TIMESTAMP")) {
            AppendField("__MONOTONIC_TIMESTAMP", std::to_string(now), &exported);
        }
        if (!Has(entry, "_BOOT_ID")) {
            AppendField("_BOOT_ID", kTestBootId, &exported);
        }
        for (const auto& [name, value] : entry) {
            AppendField(name, value, &exported);
        }
        // An empty line ends an entry in the export format.
        exported += "\n";
    }
    const std::filesystem::path input = file.string() + ".export";
    WriteFile(input, exported, 0600);
    const std::vector<std::string> argv{kJournalRemote, "--output=" + file.string(), "-"};
    const ProgramResult result = RunProgram(argv, std::chrono::seconds(30), input.string());
    // Removed before the status is looked at, so the export does not stay behind when the program
    // fails.
    std::filesystem::remove(input);
    if (result.status != 0) {
        throw std::runtime_error(Describe(argv, result));
    }
}

std::string ThisBootId() {
    std::string id;
    // The kernel writes the id with dashes and a line feed; without them 32 digits are left.
    for (char c : ReadFile("/proc/sys/kernel/random/boot_id")) {
        if (c != '-' && c != '\n') {
            id += c;
        }
    }
    return id;
}

}  // namespace orvanel::test
