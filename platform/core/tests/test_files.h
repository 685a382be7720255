// Scratch directories and small file helpers for the tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace yelt::core::testing {

// Owns a freshly made directory under the system's temporary path and deletes it with its contents
// at the end of the scope. Copying is ruled out because two owners would both delete the same
// directory.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "yeltcore.XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a NUL.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) {
            path_ = name.data();
        }
    }
    ~ScratchDir() {
        // With an error code passed in, remove_all reports a failed deletion there instead of
        // throwing out of the destructor, which would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Replaces any old content. The temporary stream closes at the end of the statement, so the text
// can be read back at once.
inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file gives an empty text, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits.
    return info.st_mode & 07777;
}

// Leaves out "." and ".."; the order of the names is unspecified.
inline std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// True where files can be given to another owner: as real root, not as the
// mapped root of a user namespace, where other ids are unmapped.
inline bool CanGiveAwayFiles(const ScratchDir& dir) {
    const std::string probe = dir / ".owner-probe";
    WriteFile(probe, "");
    const bool can = ::chown(probe.c_str(), 1234, 5678) == 0;
    ::unlink(probe.c_str());
    return can;
}

}  // namespace yelt::core::testing
