// A small tmpfs of the test's own on a directory, so that code meets a real
// full file system; unmounted when its owner goes.
#pragma once

#include <filesystem>
#include <string>

namespace orvanel::test {

class SmallTmpfs {
public:
    // Mounted on dir (made when missing) with the mount options, as in
    // "size=64k,mode=0755". A test that cannot mount here skips with Error().
    SmallTmpfs(const std::filesystem::path& dir, const std::string& options);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace orvanel::test
