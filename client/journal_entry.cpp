/*
 * Collects the wanted fields of a journal entry, derives from them what is forwarded, and
 * recognises the service's own entries. TakeEntryField fills a JournalEntry one field at a time
 * through the kFields table; ForwardedFields and IsOwnEntry then read the result. The entry's
 * bootId does not come through the table, so the caller sets it.
 */
#include "journal_entry.h"

#include <systemd/sd-id128.h>
#include <unistd.h>

#include <climits>
#include <string_view>

namespace orvanel::client {
namespace {

constexpr int kFacilityMost = 23;

struct FieldName {
    std::string_view name;
    std::optional<std::string> JournalEntry::*member;
};

// A further field to read needs a member in JournalEntry and a row here.
constexpr FieldName kFields[] = {
    {"MESSAGE", &JournalEntry::message},
    {"PRIORITY", &JournalEntry::priority},
    {"SYSLOG_FACILITY", &JournalEntry::facility},
    {"SYSLOG_IDENTIFIER", &JournalEntry::identifier},
    {"_COMM", &JournalEntry::comm},
    {"SYSLOG_PID", &JournalEntry::syslogPid},
    {"_PID", &JournalEntry::pid},
    {"_TRANSPORT", &JournalEntry::transport},
    {"_EXE", &JournalEntry::exe},
};

// A plain decimal number from 0 to most; nothing otherwise.
std::optional<int> SmallNumber(const std::optional<std::string>& text, int most) {
    // Two characters at most keep the sum below from overflowing. A leading zero is refused, so
    // "7" and "0" are numbers but "07" is not.
    if (!text || text->empty() || text->size() > 2 || (text->size() > 1 && (*text)[0] == '0')) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value <= most ? std::optional<int>(value) : std::nullopt;
}

const std::string& FirstOf(const std::optional<std::string>& first, const std::optional<std::string>& second) {
    static const std::string kNone;
    if (first && !first->empty()) {
        return *first;
    }
    return second ? *second : kNone;
}

}  // namespace

void TakeEntryField(std::string_view data, JournalEntry* entry) {
    // The split is at the first '=', so a value may hold more of them: "MESSAGE=a=b" gives "a=b".
    const std::size_t equals = data.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    const std::string_view name = data.substr(0, equals);
    for (const FieldName& field : kFields) {
        if (field.name == name) {
            (entry->*field.member) = std::string(data.substr(equals + 1));
            return;
        }
    }
}

EntryFields ForwardedFields(const JournalEntry& entry) {
    EntryFields fields;
    const bool kernel = entry.transport == "kernel";
    fields.severity = SmallNumber(entry.priority, 7).value_or(kSeverityNotice);
    fields.facility = SmallNumber(entry.facility, kFacilityMost).value_or(kernel ? kFacilityKern : kFacilityUser);
    if (fields.facility == kFacilityKern && !kernel) {
        fields.facility = kFacilityUser;
    }
    fields.appName = FirstOf(entry.identifier, entry.comm);
    fields.procId = FirstOf(entry.syslogPid, entry.pid);
    if (entry.message) {
        fields.text = entry.message->substr(0, kEntryTextLimit);
    }
    return fields;
}

ThisClient CurrentClient() {
    ThisClient self;
    self.pid = std::to_string(::getpid());
    sd_id128_t boot;
    if (sd_id128_get_boot(&boot) == 0) {
        char text[SD_ID128_STRING_MAX];
        self.bootId = sd_id128_to_string(boot, text);
    }
    char exe[PATH_MAX];
    // readlink cuts a long path silently and adds no NUL, so a result that fills the buffer is
    // treated as unknown and exe stays empty.
    if (const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
        n > 0 && n < static_cast<ssize_t>(sizeof exe)) {
        self.exe.assign(exe, static_cast<std::size_t>(n));
    }
    return self;
}

bool IsOwnEntry(const JournalEntry& entry, const ThisClient& self) {
    if (entry.exe && !self.exe.empty()) {
        return *entry.exe == self.exe;
    }
    // Process numbers are used again after a reboot, so the boot must match too. An unknown boot
    // would equal an entry's empty one, hence the check for empty.
    return entry.pid == self.pid && !self.bootId.empty() && entry.bootId == self.bootId;
}

}  // namespace orvanel::client
