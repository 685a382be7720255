// Sends the store's test message with the given settings, through the
// syslog sender.
#pragma once

#include "platform/yelt_syslog_setting.h"
#include "setting/client_settings.h"

namespace yelt::setting {

// 0 when the message went out, < 0 after one line in the system log. failure
// receives where and why it failed, or two empty texts when it went out.
int SendTestMessage(const ClientSettings& settings, YeltSyslogSetting::SendFailure& failure);

}  // namespace yelt::setting
