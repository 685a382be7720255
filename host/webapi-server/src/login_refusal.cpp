/*
 * Turns the throttle's verdict into a 429: kBusy gets a fixed one-second wait, any other verdict
 * the admission's own.
 */
#include "login_refusal.h"

#include <string>

namespace orvanel::host {

Reply LoginRefusal(const LoginThrottle::Admission& admission) {
    if (admission.verdict == LoginThrottle::Verdict::kBusy) {
        // The logins in their check end within a second or so.
        Reply reply = ErrorReply(MHD_HTTP_TOO_MANY_REQUESTS,
                                 "a login from this address is already being checked: try again later");
        reply.headers.emplace_back(MHD_HTTP_HEADER_RETRY_AFTER, "1");
        return reply;
    }
    Reply reply = ErrorReply(MHD_HTTP_TOO_MANY_REQUESTS, "too many failed logins: try again later");
    // Rounded up to whole seconds, so that no client returns early: 1500 ms gives 2499 / 1000 = 2.
    reply.headers.emplace_back(MHD_HTTP_HEADER_RETRY_AFTER, std::to_string((admission.wait.count() + 999) / 1000));
    return reply;
}

}  // namespace orvanel::host
