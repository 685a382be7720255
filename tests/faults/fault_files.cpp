/*
 * Counts the leftovers of atomic replacements, reads settings back through the store, and makes
 * the contents that a saver writes in two versions. SaverSettings is the one source of both
 * settings versions: SaveSaverSettings stores what it returns, and what LoadStored reads can be
 * compared with it.
 */
#include "faults/fault_files.h"

#include "platform/yelt_syslog_setting.h"
#include "support/files.h"

namespace orvanel::test {

int ReplacementTemps(const std::filesystem::path& dir, const std::string& name) {
    const std::string prefix = "." + name + ".";
    int count = 0;
    for (const std::string& entry : ListDir(dir)) {
        // For client.conf the prefix .client.conf. has 13 characters, so only names of exactly 19
        // count.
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
    // The saver's server names run past 4000 characters; the first 40 tell them apart.
    return "service " + std::to_string(settings->service) + ", server " + settings->server.substr(0, 40) + ", port " +
           std::to_string(settings->port);
}

StoredSettings SaverSettings(int version) {
    // Any version but 0 gives the second set.
    return version == 0 ? StoredSettings{1, std::string(4000, 'a') + ".example", 514}
                        : StoredSettings{0, std::string(4000, 'b') + ".example", 6514};
}

bool SaveSaverSettings(const std::filesystem::path& path, int version) {
    const StoredSettings s = SaverSettings(version);
    YeltSyslogSetting setting;
    setting.ServiceSet(s.service);
    setting.ServerSet(s.server);
    setting.PortSet(s.port);
    // A long level filter and list make the write take a while.
    setting.SeverityStrSet(std::string(1000, 'x'));
    setting.FacilityFilterSet(std::vector<std::string>(200, s.server.substr(0, 30)));
    return setting.SettingSave(path.string()) >= 0;
}

std::string SaverKeyFile(int version) {
    // The two versions differ in length by one byte, "no" against "yes".
    return "# kept\nother=\"1\"\n" + std::string(16000, '#') + "\n" + kSaverKey + "=\"" +
           (version == 0 ? "no" : "yes") + "\"\nlast=\"2\"\n";
}

std::string SaverCertificate() { return "-----BEGIN CERTIFICATE-----\n" + std::string(64000, 'A') + "\n"; }

}  // namespace orvanel::test
