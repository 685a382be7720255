// What a record in the disk queue holds: a datagram of the socket as it was
// read, or the fields of a journal entry. A journal entry's fields are
// marked so that no datagram can pass for one: a datagram may begin with
// any byte, so one that begins with the mark is queued with the mark doubled
// and read back as it was. Without that a local user could forward records
// of facility kern, which only the kernel's own journal entries carry.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "record_parse.h"
#include "sender/syslog_sender.h"

namespace orvanel::client {

// A journal entry as it is forwarded; its time is the queued record's.
struct EntryFields {
    int facility = kFacilityUser;
    int severity = kSeverityNotice;
    std::string appName;
    std::string procId;
    std::string text;
};

// The entry's fields as the queue holds them.
std::string JournalRecordBytes(const EntryFields& fields);

// A datagram as the queue holds it: itself, or with the mark doubled.
std::string SocketRecordBytes(std::string_view datagram);

// The message of the entry's fields: this machine's host, the given time,
// the zone this machine's.
yelt::sender::Message EntryMessage(EntryFields fields, std::chrono::system_clock::time_point time,
                                   const std::string& localHost);

// The message of a queued record of either form; a datagram is parsed as
// ParseRecord does, with the time it was read.
yelt::sender::Message ParseQueuedRecord(std::string_view bytes, std::chrono::system_clock::time_point time,
                                        const std::string& localHost);

}  // namespace orvanel::client
