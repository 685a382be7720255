/*
 * Turns journal entries and socket datagrams into the bytes the disk queue holds, and those bytes
 * back into messages. JournalRecordBytes and SocketRecordBytes write the two forms;
 * ParseQueuedRecord tells them apart by their first two bytes. Writer and reader must change
 * together, since they share the mark, the kind byte and the order of the numbers.
 */
#include "queued_record.h"

#include <charconv>

namespace orvanel::client {
namespace {

constexpr char kMark = '\0';
constexpr char kJournalKind = 'J';

// A decimal number and the blank after it.
bool TakeNumber(std::string_view& text, std::size_t most, std::size_t* value) {
    const char* end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, *value);
    // For an unsigned type from_chars takes no sign or leading blank and reports overflow, so a
    // malformed number fails instead of wrapping.
    if (read.ec != std::errc() || read.ptr == end || *read.ptr != ' ' || *value > most) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(read.ptr - text.data()) + 1);
    return true;
}

// "\0J" FACILITY SP SEVERITY SP APPLEN SP PROCIDLEN SP APP PROCID TEXT.
bool ReadJournalRecord(std::string_view bytes, EntryFields* fields) {
    if (bytes.size() < 2 || bytes[0] != kMark || bytes[1] != kJournalKind) {
        return false;
    }
    bytes.remove_prefix(2);
    std::size_t facility = 0, severity = 0, appLength = 0, procIdLength = 0;
    // Each length is bounded before the two are added, so the sum cannot wrap; it is then held
    // against what is left after the numbers. "3 6 4 3 sshd812Accepted" splits into "sshd", "812"
    // and "Accepted".
    if (!TakeNumber(bytes, 23, &facility) || !TakeNumber(bytes, 7, &severity) ||
        !TakeNumber(bytes, bytes.size(), &appLength) || !TakeNumber(bytes, bytes.size(), &procIdLength) ||
        appLength + procIdLength > bytes.size()) {
        return false;
    }
    fields->facility = static_cast<int>(facility);
    fields->severity = static_cast<int>(severity);
    fields->appName = std::string(bytes.substr(0, appLength));
    fields->procId = std::string(bytes.substr(appLength, procIdLength));
    fields->text = std::string(bytes.substr(appLength + procIdLength));
    return true;
}

}  // namespace

std::string JournalRecordBytes(const EntryFields& fields) {
    std::string out;
    out.reserve(32 + fields.appName.size() + fields.procId.size() + fields.text.size());
    out += kMark;
    out += kJournalKind;
    // The lengths go ahead of the strings, so both names may hold blanks; the text needs none, as
    // it takes the rest.
    for (std::size_t n : {static_cast<std::size_t>(fields.facility), static_cast<std::size_t>(fields.severity),
                          fields.appName.size(), fields.procId.size()}) {
        out += std::to_string(n);
        out += ' ';
    }
    out += fields.appName;
    out += fields.procId;
    out += fields.text;
    return out;
}

std::string SocketRecordBytes(std::string_view datagram) {
    if (!datagram.empty() && datagram.front() == kMark) {
        std::string out(1, kMark);
        out += datagram;
        return out;
    }
    return std::string(datagram);
}

yelt::sender::Message EntryMessage(EntryFields fields, std::chrono::system_clock::time_point time,
                                   const std::string& localHost) {
    yelt::sender::Message message;
    // The facility is kept as it is, so kern stays kern here, where ParseRecord makes it user.
    message.facility = fields.facility;
    message.severity = fields.severity;
    message.time = time;
    message.host = localHost;
    message.appName = std::move(fields.appName);
    message.procId = std::move(fields.procId);
    message.text = std::move(fields.text);
    return message;
}

yelt::sender::Message ParseQueuedRecord(std::string_view bytes, std::chrono::system_clock::time_point time,
                                        const std::string& localHost) {
    if (bytes.size() >= 2 && bytes[0] == kMark) {
        // Dropping one mark restores the datagram: "\0\0Jx" gives "\0Jx", which goes straight to
        // ParseRecord and never to ReadJournalRecord.
        if (bytes[1] == kMark) {
            return ParseRecord(bytes.substr(1), time, localHost);
        }
        if (EntryFields fields; ReadJournalRecord(bytes, &fields)) {
            return EntryMessage(std::move(fields), time, localHost);
        }
    }
    return ParseRecord(bytes, time, localHost);
}

}  // namespace orvanel::client
