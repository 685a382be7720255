// Built only while the syslog sender library is not part of the build.
#include <syslog.h>

#include "common/log_escape.h"
#include "test_message_send.h"

namespace yelt::setting {

int SendTestMessage(const ClientSettings& settings, YeltSyslogSetting::SendFailure& failure) {
    ::syslog(LOG_ERR, "syslog client settings: test message to %s:%d not sent: syslog sender "
                      "not available",
             yelt::fs::EscapeForLog(settings.server).c_str(), settings.port);
    // Nothing was tried: the sender's first stage is where it stops.
    failure = {"setup", "syslog sender not available"};
    return -1;
}

}  // namespace yelt::setting
