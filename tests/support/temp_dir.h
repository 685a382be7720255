// A fresh directory of the test's own, removed with everything in it when its
// owner goes.
#pragma once

#include <filesystem>

namespace orvanel::test {

class TempDir {
public:
    // Made in `parent` (and `parent` too, when it is missing); throws when it
    // cannot be made.
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace orvanel::test
