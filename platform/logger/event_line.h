// The text of one service event, for the event file and the system log.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace yelt::logger {

// The label escaped as every log line's outside text is (control bytes, DEL
// and '\' written as \xHH), and ']' too, so that a label can neither end the
// line nor close its brackets early.
std::string EscapeLabel(std::string_view label);

// "2024-05-01T12:34:56Z Service [Log sending] started\n"
std::string EventLine(std::time_t when, std::string_view label, std::string_view event);

}  // namespace yelt::logger
