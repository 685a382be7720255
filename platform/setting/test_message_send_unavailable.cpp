// Built only while the syslog sender library is not part of the build.
#include <syslog.h>

#include "common/log_escape.h"
#include "test_message_send.h"

namespace yelt::setting {

int SendTestMessage(const ClientSettings& settings) {
    ::syslog(LOG_ERR, "syslog client settings: test message to %s:%d not sent: syslog sender "
                      "not available",
             yelt::fs::EscapeForLog(settings.server).c_str(), settings.port);
    return -1;
}

}  // namespace yelt::setting
