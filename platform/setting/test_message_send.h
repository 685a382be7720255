// Sends the store's test message with the given settings, through the
// syslog sender.
#pragma once

#include "client_settings.h"

namespace yelt::setting {

// 0 when the message went out, < 0 after one line in the system log.
int SendTestMessage(const ClientSettings& settings);

}  // namespace yelt::setting
