// What the appliance's programs write to the client's socket, read into the
// fields of a syslog message: RFC 3164 lines as glibc's syslog() and
// `logger -u` write them, RFC 5424 lines as `logger --rfc5424` writes them,
// and anything else.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "sender/syslog_sender.h"

namespace orvanel::client {

inline constexpr int kFacilityKern = 0;
inline constexpr int kFacilityUser = 1;
inline constexpr int kSeverityNotice = 5;

// The record's own facility, severity, time, application, procid and text,
// and the local host: the host a record names is not taken, and kern
// becomes user. A record without a valid PRI does not parse: it becomes
// user.notice with all its bytes as the text and the time it was received.
// A valid PRI followed by neither header (or by a stamp of a day that its
// month does not have) keeps the PRI and takes the rest as the text, with
// the time it was received.
yelt::sender::Message ParseRecord(std::string_view bytes, std::chrono::system_clock::time_point received,
                                  const std::string& localHost);

}  // namespace orvanel::client
