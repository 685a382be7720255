// How the stored numbers of the client settings read as the sender's
// transport and format, for every reader of the store (its test message, the
// client service), so that both send the same way for the same settings.
#pragma once

#include "sender/syslog_sender.h"

namespace yelt::setting {

// Only 0 is TCP; every other mode, out-of-range ones included, is UDP.
inline yelt::sender::Transport TransportOfStoredMode(int transMode) {
    return transMode == 0 ? yelt::sender::Transport::kTcp : yelt::sender::Transport::kUdp;
}

// Only 1 is IETF; every other value is BSD.
inline yelt::sender::Format FormatOfStoredValue(int format) {
    return format == 1 ? yelt::sender::Format::kIetf : yelt::sender::Format::kBsd;
}

}  // namespace yelt::setting
