// What the fault tests look at after each fault: the temporary files that an
// atomic replacement leaves beside its file, and the settings as the store
// loads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanel::test {

// The temporary files of the atomic replacement of dir/name that lie in dir:
// ".NAME.XXXXXX", six characters of mkstemp's making.
int ReplacementTemps(const std::filesystem::path& dir, const std::string& name);

// Of a settings file, what tells the versions in the fault tests apart.
struct StoredSettings {
    int service = 0;
    std::string server;
    int port = 0;
    bool operator==(const StoredSettings&) const = default;
};

// The file as the setting store loads it; nothing when the load fails.
std::optional<StoredSettings> LoadStored(const std::filesystem::path& path);

std::string Describe(const std::optional<StoredSettings>& settings);

// What faults_saver writes in turn and the tests look for: two versions of
// the settings (0 and 1), of a key file (0: the key "no", 1: "yes"), and a
// certificate with and without a byte-order mark.
inline const std::string kBom = "\xEF\xBB\xBF";
StoredSettings SaverSettings(int version);
// Saves the version through the setting store; false when the save fails.
bool SaveSaverSettings(const std::filesystem::path& path, int version);
inline constexpr const char* kSaverKey = "pkg-Orvanel-client";
std::string SaverKeyFile(int version);
std::string SaverCertificate();

}  // namespace orvanel::test
