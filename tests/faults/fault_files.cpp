#include "faults/fault_files.h"

#include "platform/yelt_syslog_setting.h"
#include "support/files.h"

namespace orvanel::test {

int ReplacementTemps(const std::filesystem::path& dir, const std::string& name) {
    const std::string prefix = "." + name + ".";
    int count = 0;
    for (const std::string& entry : ListDir(dir)) {
        if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

std::optional<StoredSettings> LoadStored(const std::filesystem::path& path) {
    YeltSyslogSetting setting;
    if (setting.SettingLoad(path.string()) < 0) {
        return std::nullopt;
    }
    return StoredSettings{setting.ServiceGet(), setting.ServerGet(), setting.PortGet()};
}

std::string Describe(const std::optional<StoredSettings>& settings) {
    if (!settings) {
        return "(does not load)";
    }
    return "service " + std::to_string(settings->service) + ", server " + settings->server.substr(0, 40) + ", port " +
           std::to_string(settings->port);
}

}  // namespace orvanel::test
