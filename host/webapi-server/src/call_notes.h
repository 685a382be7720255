// What the server says beside a module's failed answer, in headers, the
// answer's body left exactly as the module made it:
//   X-Send-Failure-Stage, X-Send-Failure-Cause  where and why the syslog
//       sender failed during the call (the failure that it recorded for the
//       call's thread), e.g. "connect" and "refused (Connection refused)";
//   X-Client-Start-Refusal  the client service's own reason when it would not
//       start during the call ("not started: no server given"), from the
//       lines its job's log gained meanwhile.
// A value is percent-encoded past printable ASCII (and "%" itself), as
// decodeURIComponent reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_reply.h"
#include "orvanel_host/answer.h"
#include "sender/syslog_sender.h"

namespace orvanel::host {

inline constexpr const char* kSendStageHeader = "X-Send-Failure-Stage";
inline constexpr const char* kSendCauseHeader = "X-Send-Failure-Cause";
inline constexpr const char* kStartRefusalHeader = "X-Client-Start-Refusal";

// Text fit for a header's value.
std::string HeaderText(std::string_view text);

// What the call left before its answer.
struct CallTrace {
    // The sender's failure of the call, read on its thread once it returned;
    // the record was forgotten before it began.
    std::optional<yelt::sender::ThreadSendFailure> sendFailure;
    std::string clientLog;            // the client job's log
    std::uint64_t clientLogSize = 0;  // its size when the call began
};

// Adds the headers above to the reply of a failed answer.
void AddCallNotes(const host::Answer& answer, const CallTrace& trace, Reply& reply);

}  // namespace orvanel::host
