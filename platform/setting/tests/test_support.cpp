#include "test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace yelt::setting::testing {

void ScratchDirTest::SetUp() {
    std::filesystem::create_directories("/var/packages");
    std::string templ = "/var/packages/setting-tests-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr) << "mkdtemp: " << std::strerror(errno);
    dir_ = templ;
}

void ScratchDirTest::TearDown() {
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::optional<std::string> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return content.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void SetAll(YeltSyslogSetting& setting, const ClientSettings& values) {
    setting.ServerSet(values.server);
    setting.PortSet(values.port);
    setting.TransModeSet(values.transMode);
    setting.SSLSet(values.ssl);
    setting.FormatSet(values.format);
    setting.SeverityStrSet(values.severities);
    setting.FacilityFilterSet(values.facilities);
    setting.ServiceSet(values.service);
    setting.CertPathSet(values.certPath);
}

ClientSettings GetAll(const YeltSyslogSetting& setting) {
    ClientSettings values;
    values.server = setting.ServerGet();
    values.port = setting.PortGet();
    values.transMode = setting.TransModeGet();
    values.ssl = setting.SSLGet();
    values.format = setting.FormatGet();
    values.severities = setting.SeverityStrGet();
    values.facilities = setting.FacilityFilterGet();
    values.service = setting.ServiceGet();
    values.certPath = setting.CertPathGet();
    return values;
}

}  // namespace yelt::setting::testing

namespace yelt::setting {
namespace {
std::string Shorten(const std::string& text) {
    return text.size() > 80 ? text.substr(0, 80) + "...(" + std::to_string(text.size()) + " bytes)"
                            : text;
}
}  // namespace

void PrintTo(const ClientSettings& s, std::ostream* out) {
    *out << "{server=" << ::testing::PrintToString(Shorten(s.server)) << " port=" << s.port
         << " trans_mode=" << s.transMode << " ssl=" << s.ssl << " format=" << s.format
         << " level_filter=" << ::testing::PrintToString(Shorten(s.severities))
         << " facilities=" << s.facilities.size() << " service=" << s.service
         << " cert_path=" << ::testing::PrintToString(Shorten(s.certPath)) << "}";
}

}  // namespace yelt::setting
