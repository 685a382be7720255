// A record's text as it goes to the server: in the configured form, with no
// byte that a receiver could take for the end of a record, and no longer
// than a receiver takes in one message. A receiver that cuts a long message
// parses what follows the cut as a record of its own, and one that frames by
// line feeds splits a record at each of them: either would let a local user
// forge records of any program and level.
#pragma once

#include <cstddef>
#include <string>

#include "sender/syslog_sender.h"

namespace orvanel::client {

// rsyslog's default maxMessageSize, its "8k" (it cuts a message of 8097
// bytes); syslog-ng's default log-msg-size is larger.
inline constexpr std::size_t kDefaultMaxMessageBytes = 8096;
// Room for the longest header the sender writes (about 520 bytes in the IETF
// form) and some text.
inline constexpr std::size_t kLeastMaxMessageBytes = 1024;
// The most that one UDP datagram over IPv4 holds.
inline constexpr std::size_t kMostMaxMessageBytes = 65507;

// The message formatted in `format`, at most maxBytes long (at least
// kLeastMaxMessageBytes). In the text every control byte (0x00 to 0x1f and
// DEL) is written as rsyslog writes it on reception: '#' and three octal
// digits (a line feed is "#012"). A text too long is cut on a character's
// boundary (a UTF-8 sequence or an escape is never split). The IETF form's
// text is UTF-8, an invalid byte written as U+FFFD. The BSD form's stamp has
// no zone: a time given with its own offset is written in this machine's.
std::string WireText(yelt::sender::Format format, yelt::sender::Message message, std::size_t maxBytes);

}  // namespace orvanel::client
