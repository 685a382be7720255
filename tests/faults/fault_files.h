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

}  // namespace orvanel::test
