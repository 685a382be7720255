// A directory made read-only in place for a while, by a read-only bind mount
// of itself, for read-only disk cases; writable again when its owner goes.
#pragma once

#include <filesystem>
#include <string>

namespace orvanel::test {

class ReadOnlyBind {
public:
    // A test that cannot mount here skips with Error().
    explicit ReadOnlyBind(const std::filesystem::path& dir);
    ~ReadOnlyBind();
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

// Fills the file system of dir to the last byte with the file dir/name:
// written in pieces until the disk refuses. Throws when it stops for another
// reason.
void FillDisk(const std::filesystem::path& dir, const std::string& name);

}  // namespace orvanel::test
