// A fresh directory under the temporary directory, removed with its content.
#pragma once

#include <filesystem>

namespace yelt::syslog::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace yelt::syslog::testing
