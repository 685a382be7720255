// A journal entry's fields as the service reads them, what of them it
// forwards, and which entries are the service's own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "queued_record.h"

namespace orvanel::client {

// The most of a MESSAGE that is forwarded, as of a datagram of the socket.
inline constexpr std::size_t kEntryTextLimit = 64 * 1024;

// The fields read of an entry; a field the entry lacks is empty.
struct JournalEntry {
    std::optional<std::string> message, priority, facility, identifier, comm, syslogPid, pid, transport, exe;
    std::string bootId;  // of the entry, 32 hex digits
};

// Takes "NAME=value" (as sd_journal_enumerate_data gives it) into the entry
// when NAME is a field the service reads.
void TakeEntryField(std::string_view data, JournalEntry* entry);

// MESSAGE as its bytes (cut at kEntryTextLimit), PRIORITY (else notice),
// SYSLOG_FACILITY (else user), SYSLOG_IDENTIFIER else _COMM, SYSLOG_PID else
// _PID. Facility kern is the kernel's own (_TRANSPORT "kernel", set by the
// journal itself); any other entry that claims it is user, as a datagram of
// the socket is.
EntryFields ForwardedFields(const JournalEntry& entry);

// This run of the service, as the journal names the process of an entry.
struct ThisClient {
    std::string pid;
    std::string bootId;
    std::string exe;  // the executable's path, empty when unknown
};
ThisClient CurrentClient();

// The entries of the service itself are not forwarded, so that its lines
// about a failing server do not feed on themselves: those of this
// executable (_EXE, whatever run wrote them), and those of this process
// (_PID of this boot) when the journal does not name the executable.
bool IsOwnEntry(const JournalEntry& entry, const ThisClient& self);

}  // namespace orvanel::client
