// What the setting store's tests share: a scratch directory under the
// sandbox's /var/packages, whole-file reads and writes, and the settings of a
// store object as one comparable value.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/setting/client_settings.h"
#include "platform/yelt_syslog_setting.h"

namespace yelt::setting::testing {

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// nullopt when the file cannot be read.
std::optional<std::string> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// Names in the directory, "." and ".." left out, sorted.
std::vector<std::string> ListDir(const std::string& dir);

void SetAll(YeltSyslogSetting& setting, const ClientSettings& values);
ClientSettings GetAll(const YeltSyslogSetting& setting);

}  // namespace yelt::setting::testing

namespace yelt::setting {
// Readable failure output for the table tests.
void PrintTo(const ClientSettings& settings, std::ostream* out);
}  // namespace yelt::setting
