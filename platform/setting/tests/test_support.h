// What the setting store's tests share: a scratch directory under the
// sandbox's /var/packages, the file helpers of all tests, and the settings
// of a store object as one comparable value.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/yelt_syslog_setting.h"
#include "setting/client_settings.h"
#include "support/files.h"
#include "support/temp_dir_test.h"

namespace yelt::setting::testing {

// A fresh directory, removed with everything in it at the end of the test.
using ScratchDirTest = orvanel::test::TempDirTest;

void SetAll(YeltSyslogSetting& setting, const ClientSettings& values);
ClientSettings GetAll(const YeltSyslogSetting& setting);

}  // namespace yelt::setting::testing

namespace yelt::setting {
// Readable failure output for the table tests.
void PrintTo(const ClientSettings& settings, std::ostream* out);
}  // namespace yelt::setting
